# make demo: install missing Debian packages, build what the demo runs (the
#            library, the stand-in solver and the tool), run the main job on
#            the bundled example database.
# make test: the same set-up, then the whole test suite through ctest.
# make test-sanitize: the whole suite built with ASan + UBSan (LeakSanitizer
#            on) in build-sanitize; the python host test preloads the
#            sanitizer runtimes into the interpreter.
# make test-tsan: the bridge, the stand-in solver, the run tests (threads
#            and processes on one database) and the lowering on a pool of
#            threads, built with ThreadSanitizer in build-tsan.
# make fuzz-smoke: the libFuzzer targets (clang-14) in build-fuzz, 60 s each,
#            starting from the committed corpus in fuzz/corpus.
# make fuzz-coverage: line coverage of src/ reached by the committed corpus,
#            per folder (clang source-based coverage, build-fuzz-cov).
# make bench: a Release build in build-bench, the synthetic databases in
#            build-bench/bench-data (made when missing), the lowering against
#            the read floor (bench/README.md).
# make packages: Debian packages, one per install component, from a build
#            in build-packages configured for the prefix /usr (CPack, DEB),
#            into build-packages/packages.
# make test-packages: make packages, then install them into a scratch root,
#            run the installed tool and Python host there, and lintian.
# CMAKE_FLAGS (e.g. -DOVIRA_WERROR=ON, as .ci/run sets) goes to every
# configure step.
BUILD_DIR ?= build
SAN_BUILD_DIR ?= build-sanitize
BENCH_BUILD_DIR ?= build-bench
FUZZ_BUILD_DIR ?= build-fuzz
TSAN_BUILD_DIR ?= build-tsan
COV_BUILD_DIR ?= build-fuzz-cov
PACKAGES_BUILD_DIR ?= build-packages
TSAN_TESTS = tests/bridge/bridge_tests tests/bridge/bridge_standin_tests tests/reliability/reliability_tests tests/assembly/assembly_tests
FUZZ_SECONDS ?= 60
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

DEMO_TARGETS = ovira-atdb ovira_final_recompute ovira_local_zone

.PHONY: all deps configure build build-demo demo test test-sanitize test-tsan bench fuzz-smoke fuzz-coverage \
        packages test-packages clean

all: build

deps:
	@bash scripts/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD_DIR) -G Ninja $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

build-demo: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target $(DEMO_TARGETS)

demo: build-demo
	@bash scripts/demo.sh $(BUILD_DIR)

test: build
	@cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

test-sanitize: deps
	@cmake -S . -B $(SAN_BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DOVIRA_SANITIZE=ON $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(SAN_BUILD_DIR) -j $(JOBS)
	@cd $(SAN_BUILD_DIR) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --output-on-failure -j $(JOBS)

test-tsan: deps
	@cmake -S . -B $(TSAN_BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_C_FLAGS=-fsanitize=thread -DCMAKE_CXX_FLAGS=-fsanitize=thread \
	  -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread -DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=thread $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(TSAN_BUILD_DIR) -j $(JOBS) --target $(notdir $(TSAN_TESTS))
	@cd $(TSAN_BUILD_DIR) && for t in $(TSAN_TESTS); do \
	  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 ./$$t --gtest_brief=1 || exit 1; done

fuzz-smoke:
	@OVIRA_WITH_FUZZ=1 bash scripts/install-deps.sh
	@JOBS=$(JOBS) CMAKE_FLAGS="$(CMAKE_FLAGS)" bash scripts/fuzz-smoke.sh $(FUZZ_BUILD_DIR) $(FUZZ_SECONDS)

fuzz-coverage:
	@OVIRA_WITH_FUZZ=1 OVIRA_WITH_COVERAGE=1 bash scripts/install-deps.sh
	@JOBS=$(JOBS) bash scripts/fuzz-coverage.sh $(COV_BUILD_DIR)

bench: deps
	@cmake -S . -B $(BENCH_BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DOVIRA_BUILD_BENCH=ON $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BENCH_BUILD_DIR) -j $(JOBS) --target ovira-atdb atdb-bench grid-bench image-bench ovira_local_zone
	@bash bench/run.sh $(BENCH_BUILD_DIR)

packages: deps
	@cmake -S . -B $(PACKAGES_BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
	  -DOVIRA_DEBIAN_PACKAGES=ON -DOVIRA_BUILD_TESTS=OFF $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(PACKAGES_BUILD_DIR) -j $(JOBS)
	@rm -rf $(PACKAGES_BUILD_DIR)/packages
	@cd $(PACKAGES_BUILD_DIR) && cpack -G DEB >/dev/null
	@bash scripts/repack-dbgsym.sh $(PACKAGES_BUILD_DIR)/packages
	@ls $(PACKAGES_BUILD_DIR)/packages

test-packages: packages
	@bash scripts/check-packages.sh $(PACKAGES_BUILD_DIR)/packages

clean:
	rm -rf $(BUILD_DIR) $(SAN_BUILD_DIR) $(TSAN_BUILD_DIR) $(FUZZ_BUILD_DIR) $(COV_BUILD_DIR) $(PACKAGES_BUILD_DIR)
