# Two commands to know: `make run` starts the shell, `make test` runs every test.
BUILD ?= build
GENERATOR := $(shell command -v ninja >/dev/null 2>&1 && echo "-G Ninja")
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all build run test sanitize test-sanitize test-plain bench fuzz format clean

all: build

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=Release

build: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

# The shell starts in run/, which git ignores, so the files that SAVE writes stay out of the
# checkout; ARGS passes options (make run ARGS=--table). A run that ends with a status other
# than 0 says so in a line of its own instead of make's error line, and Ctrl-C during a long
# statement stops the shell without one either.
run: build
	@mkdir -p run && cd run && trap : INT && { \
	  $(abspath $(BUILD))/dbms $(ARGS); status=$$?; \
	  if [ $$status -ne 0 ] && [ $$status -lt 128 ]; then \
	    echo "(dbms ended with exit status $$status)" >&2; \
	  fi; }

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The same tests, built with AddressSanitizer and UndefinedBehaviorSanitizer.
build-asan/CMakeCache.txt:
	cmake -S . -B build-asan $(GENERATOR) -DCMAKE_BUILD_TYPE=Debug -DDBMS_SANITIZE=ON

sanitize: build-asan/CMakeCache.txt
	cmake --build build-asan -j $(JOBS)

test-sanitize: sanitize
	ctest --test-dir build-asan --output-on-failure -j $(JOBS)

# The tests in a build without line editing, as on a machine that lacks libedit.
test-plain:
	cmake -S . -B build-plain $(GENERATOR) -DCMAKE_BUILD_TYPE=Release -DDBMS_LINE_EDITING=OFF
	cmake --build build-plain -j $(JOBS)
	ctest --test-dir build-plain --output-on-failure -j $(JOBS)

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf $(BUILD) build-asan build-plain build-fuzz build-bench

# Micro benchmarks and the comparison against sqlite3 (see bench/README.md).
bench: build
	cmake -S . -B build-bench $(GENERATOR) -DCMAKE_BUILD_TYPE=Release -DDBMS_BENCH=ON -DDBMS_TESTS=OFF
	cmake --build build-bench -j $(JOBS)
	python3 bench/run.py $(BUILD)/dbms $(BENCH_ARGS)

# Coverage-guided fuzzing of the whole shell; FUZZ_SECONDS sets how long (see fuzz/README.md).
FUZZ_SECONDS ?= 60
fuzz:
	bash fuzz/run.sh $(FUZZ_SECONDS)
