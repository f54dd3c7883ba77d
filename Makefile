# Two commands to know: `make run` starts the shell, `make test` runs every test.
BUILD ?= build
GENERATOR := $(shell command -v ninja >/dev/null 2>&1 && echo "-G Ninja")
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
# WERROR=ON or WERROR=OFF sets whether warnings fail the build (DBMS_WERROR, ON unless a build
# directory was configured otherwise); given, it is applied to an existing build directory too.
CONFIGURE := $(if $(WERROR),-DDBMS_WERROR=$(WERROR))
# Every C and C++ file of the project, for the formatter.
SOURCES = $(shell git ls-files '*.c' '*.cpp' '*.h')

.PHONY: all build program run test sanitize test-sanitize test-plain bench bench-build fuzz \
	fuzz-build format format-check tidy clean web serve-web test-web bench-web

all: build

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=Release $(CONFIGURE)

build: $(BUILD)/CMakeCache.txt
	$(if $(CONFIGURE),cmake -S . -B $(BUILD) $(CONFIGURE) >/dev/null)
	cmake --build $(BUILD) -j $(JOBS)

# The program alone, without the tests (which `make build` and `make test` build too).
program: $(BUILD)/CMakeCache.txt
	$(if $(CONFIGURE),cmake -S . -B $(BUILD) $(CONFIGURE) >/dev/null)
	cmake --build $(BUILD) --target dbms -j $(JOBS)

# The shell starts in run/, which git ignores, so the files that SAVE writes stay out of the
# checkout; ARGS passes options (make run ARGS=--table). A run that ends with a status other
# than 0 says so in a line of its own instead of make's error line, and Ctrl-C during a long
# statement stops the shell without one either.
run: program
	@mkdir -p run && cd run && trap : INT && { \
	  $(abspath $(BUILD))/dbms $(ARGS); status=$$?; \
	  if [ $$status -ne 0 ] && [ $$status -lt 128 ]; then \
	    echo "(dbms ended with exit status $$status)" >&2; \
	  fi; }

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The same tests, built with AddressSanitizer and UndefinedBehaviorSanitizer.
build-asan/CMakeCache.txt:
	cmake -S . -B build-asan $(GENERATOR) -DCMAKE_BUILD_TYPE=Debug -DDBMS_SANITIZE=ON $(CONFIGURE)

sanitize: build-asan/CMakeCache.txt
	$(if $(CONFIGURE),cmake -S . -B build-asan $(CONFIGURE) >/dev/null)
	cmake --build build-asan -j $(JOBS)

test-sanitize: sanitize
	ctest --test-dir build-asan --output-on-failure -j $(JOBS)

# The tests in a build without line editing, as on a machine that lacks libedit.
test-plain:
	cmake -S . -B build-plain $(GENERATOR) -DCMAKE_BUILD_TYPE=Release -DDBMS_LINE_EDITING=OFF $(CONFIGURE)
	cmake --build build-plain -j $(JOBS)
	ctest --test-dir build-plain --output-on-failure -j $(JOBS)

format:
	clang-format -i $(SOURCES)

# Fails, naming each place, when a file is not formatted as `make format` would leave it.
format-check:
	@echo "clang-format --dry-run -Werror: $(words $(SOURCES)) files"
	@clang-format --dry-run -Werror $(SOURCES)

# clang-tidy with .clang-tidy over the sources of build/compile_commands.json, then over bench/
# and fuzz/ with the compile commands of build-bench/ and build-fuzz/ where those are configured
# (`make bench-build`, `make fuzz`; CI configures both first). Any finding fails.
tidy: $(BUILD)/CMakeCache.txt
	run-clang-tidy -p $(BUILD) -quiet -j $(JOBS) '/(app|engine|language|storage|tests)/'
	@for part in bench fuzz; do \
	  if [ -f build-$$part/compile_commands.json ]; then \
	    echo "run-clang-tidy -p build-$$part '/$$part/'"; \
	    run-clang-tidy -p build-$$part -quiet -j $(JOBS) "/$$part/" || exit 1; \
	  else \
	    echo "tidy: $$part/ not checked, build-$$part/ is not configured"; \
	  fi; \
	done

clean:
	rm -rf $(BUILD) build-asan build-plain build-fuzz build-bench $(WEB) $(WEB_BUILD)

# Micro benchmarks and the comparison against sqlite3 (see bench/README.md).
build-bench/CMakeCache.txt:
	cmake -S . -B build-bench $(GENERATOR) -DCMAKE_BUILD_TYPE=Release -DDBMS_BENCH=ON \
	  -DDBMS_TESTS=OFF $(CONFIGURE)

bench-build: build-bench/CMakeCache.txt
	$(if $(CONFIGURE),cmake -S . -B build-bench $(CONFIGURE) >/dev/null)
	cmake --build build-bench -j $(JOBS)

bench: build bench-build
	python3 bench/run.py $(BUILD)/dbms --timed build-bench/dbms-timed $(BENCH_ARGS)

# Coverage-guided fuzzing of the whole shell; FUZZ_SECONDS sets how long (see fuzz/README.md).
FUZZ_SECONDS ?= 60
fuzz:
	bash fuzz/run.sh $(FUZZ_SECONDS)

# Only configures and builds build-fuzz/ (clang), as `make tidy` wants for fuzz/.
fuzz-build:
	bash fuzz/run.sh --build-only

# The shell in a browser page (see web/README.md): Emscripten compiles the same sources in
# $(WEB_BUILD)/ and puts the page's files alone into $(WEB)/, ready to be copied to a server.
WEB ?= build-web
WEB_BUILD ?= build-emscripten
WEB_PORT ?= 8000
# Debian's Emscripten runs its optimizer under node, which must find Debian's node modules.
web test-web bench-web: export NODE_PATH := /usr/share/nodejs$(if $(NODE_PATH),:$(NODE_PATH))

$(WEB_BUILD)/CMakeCache.txt:
	emcmake cmake -S . -B $(WEB_BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=Release -DDBMS_TESTS=OFF \
		-DDBMS_WEB_SITE=$(abspath $(WEB))

web: $(WEB_BUILD)/CMakeCache.txt
	@# The build tree of an older layout, inside the page's folder, goes.
	rm -rf $(WEB)/cmake
	cmake --build $(WEB_BUILD) --target web_site -j $(JOBS)

serve-web: web
	@echo "The page is at http://127.0.0.1:$(WEB_PORT)/ (Ctrl-C stops the server)"
	python3 -m http.server --bind 127.0.0.1 --directory $(WEB) $(WEB_PORT)

# The WebAssembly engine against every transcript test under node, then the page in headless
# Chromium (see web/README.md), a hand-in graded by $(BUILD)/dbms-grade among them.
# DBMS_WEB_SCREENSHOT=FILE.png also takes the README's picture, DBMS_WEB_SCREENSHOTS=DIR the
# first load and the phone layout.
test-web: build web
	node --no-experimental-fetch tests/web/compare.mjs $(WEB) tests/transcripts
	DBMS_WEB_SITE=$(abspath $(WEB)) node --no-experimental-fetch --test tests/web/showtable.test.mjs
	cd tests/web && { { [ -d node_modules/puppeteer-core ] && [ -d node_modules/axe-core ]; } || PUPPETEER_SKIP_DOWNLOAD=1 npm ci --no-audit --no-fund; }
	DBMS_WEB_SITE=$(abspath $(WEB)) DBMS_GRADE=$(abspath $(BUILD))/dbms-grade \
		node --test tests/web/browser.test.mjs

# The page's engine (under node) against the terminal's program on the workloads of make bench.
bench-web: build web
	python3 bench/web.py $(BUILD)/dbms $(WEB) $(BENCH_WEB_ARGS)
