# Two commands to know: `make run` starts the shell, `make test` runs every test.
BUILD ?= build
GENERATOR := $(shell command -v ninja >/dev/null 2>&1 && echo "-G Ninja")
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all build run test sanitize test-sanitize bench fuzz format clean web serve-web test-web \
        bench-web

all: build

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=Release

build: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

run: build
	@./$(BUILD)/dbms

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The same tests, built with AddressSanitizer and UndefinedBehaviorSanitizer.
build-asan/CMakeCache.txt:
	cmake -S . -B build-asan $(GENERATOR) -DCMAKE_BUILD_TYPE=Debug -DDBMS_SANITIZE=ON

sanitize: build-asan/CMakeCache.txt
	cmake --build build-asan -j $(JOBS)

test-sanitize: sanitize
	ctest --test-dir build-asan --output-on-failure -j $(JOBS)

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf $(BUILD) build-asan build-fuzz build-bench $(WEB)

# Micro benchmarks and the comparison against sqlite3 (see bench/README.md).
bench: build
	cmake -S . -B build-bench $(GENERATOR) -DCMAKE_BUILD_TYPE=Release -DDBMS_BENCH=ON -DDBMS_TESTS=OFF
	cmake --build build-bench -j $(JOBS)
	python3 bench/run.py $(BUILD)/dbms $(BENCH_ARGS)

# Coverage-guided fuzzing of the whole shell; FUZZ_SECONDS sets how long (see fuzz/README.md).
FUZZ_SECONDS ?= 60
fuzz:
	bash fuzz/run.sh $(FUZZ_SECONDS)

# The shell in a browser page (see web/README.md): Emscripten compiles the same sources into
# $(WEB)/, where index.html stands beside the .js and .wasm it loads.
WEB ?= build-web
WEB_PORT ?= 8000
# Debian's Emscripten runs its optimizer under node, which must find Debian's node modules.
web test-web bench-web: export NODE_PATH := /usr/share/nodejs$(if $(NODE_PATH),:$(NODE_PATH))

$(WEB)/cmake/CMakeCache.txt:
	emcmake cmake -S . -B $(WEB)/cmake $(GENERATOR) -DCMAKE_BUILD_TYPE=Release -DDBMS_TESTS=OFF \
		-DDBMS_WEB_SITE=$(abspath $(WEB))

web: $(WEB)/cmake/CMakeCache.txt
	cmake --build $(WEB)/cmake --target web_site -j $(JOBS)

serve-web: web
	@echo "The page is at http://127.0.0.1:$(WEB_PORT)/ (Ctrl-C stops the server)"
	python3 -m http.server --bind 127.0.0.1 --directory $(WEB) $(WEB_PORT)

# The WebAssembly engine against every transcript test under node, then the page in headless
# Chromium (see web/README.md). DBMS_WEB_SCREENSHOT=FILE.png also takes the README's picture.
test-web: web
	node --no-experimental-fetch tests/web/compare.mjs $(WEB) tests/transcripts
	DBMS_WEB_SITE=$(abspath $(WEB)) node --no-experimental-fetch --test tests/web/showtable.test.mjs
	cd tests/web && { [ -d node_modules/puppeteer-core ] || PUPPETEER_SKIP_DOWNLOAD=1 npm ci --no-audit --no-fund; }
	DBMS_WEB_SITE=$(abspath $(WEB)) node --test tests/web/browser.test.mjs

# The page's engine (under node) against the terminal's program on the workloads of make bench.
bench-web: build web
	python3 bench/web.py $(BUILD)/dbms $(WEB) $(BENCH_WEB_ARGS)
