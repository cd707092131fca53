# Thin driver over CMake. `make` builds the release tree in build/, `make test` builds a Debug tree
# with AddressSanitizer and UndefinedBehaviorSanitizer in build-asan/ and runs every test,
# `make package` builds the Debian package from the release tree and checks it with lintian. Each
# first installs the build packages that are missing (scripts/install-deps.sh: as root; otherwise
# it prints the command). The release tree is built without the build tree's folders compiled in
# (QX_EMBED_BUILD_PATHS=OFF): what is installed or packaged from it never looks there.
BUILD      ?= build
TEST_BUILD ?= build-asan
PREFIX     ?= /usr/local
JOBS       ?= $(shell nproc)
GENERATOR   = $(shell command -v ninja >/dev/null 2>&1 && echo "-G Ninja")

.PHONY: all deps build test demo package install clean bench

all: build

deps:
	@./scripts/install-deps.sh

build: deps
	@test -f $(BUILD)/CMakeCache.txt || cmake -S . -B $(BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
	@cmake -S . -B $(BUILD) -DQX_EMBED_BUILD_PATHS=OFF $(if $(QX_MAINTAINER),"-DQX_MAINTAINER=$(QX_MAINTAINER)") >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

test: deps
	@test -f $(TEST_BUILD)/CMakeCache.txt || cmake -S . -B $(TEST_BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=Debug -DQX_SANITIZE=ON
	cmake --build $(TEST_BUILD) -j $(JOBS)
	cd $(TEST_BUILD) && ctest --output-on-failure -j $(JOBS)

demo: build
	./scripts/demo.sh $(BUILD)

# build/qxtools_<release>-<revision>_<arch>.deb, then lintian: any error or warning that
# packaging/lintian-overrides does not override fails the target. The Maintainer field is
# QX_MAINTAINER (`make package QX_MAINTAINER='Name <address>'`; cmake/package.cmake has the default).
package: build
	rm -f $(BUILD)/qxtools_*.deb
	cmake --build $(BUILD) --target package
	lintian --fail-on error,warning $(BUILD)/qxtools_*.deb

install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

clean:
	rm -rf $(BUILD) $(TEST_BUILD)

# The conversion benchmark: krmdconv against a plain SQLite copy of the same tables, on generated
# dictionaries (bench/conversion/run.sh; BENCH_SIZES, BENCH_REPEAT). Not part of test or CI.
bench: build
	cmake --build $(BUILD) -j $(JOBS) --target qxbench
	./bench/conversion/run.sh $(BUILD)

# Fuzzing (clang, libFuzzer). `make fuzz` builds the fuzz targets in build-fuzz/ and runs each for
# FUZZ_SECONDS; findings go to build-fuzz/findings/. `make fuzz-replay` runs the seed corpora
# (fuzz/corpus/) through the sanitizer build, as `make test` does.
FUZZ_BUILD   ?= build-fuzz
FUZZ_SECONDS ?= 600
FUZZ_TARGETS ?= ini cmdline migration credentials metadata

.PHONY: fuzz fuzz-replay

fuzz:
	@test -f $(FUZZ_BUILD)/CMakeCache.txt || CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) $(GENERATOR) \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g" \
	  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g" -DQX_SANITIZE=ON -DQX_FUZZ=ON \
	  -DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target $(addprefix fuzz_,$(FUZZ_TARGETS)) qxcsp
	./fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_SECONDS) $(FUZZ_TARGETS)

fuzz-replay:
	@test -f $(TEST_BUILD)/CMakeCache.txt || cmake -S . -B $(TEST_BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=Debug -DQX_SANITIZE=ON
	cmake --build $(TEST_BUILD) -j $(JOBS) --target $(addprefix fuzz_replay_,$(FUZZ_TARGETS)) qxcsp
	cd $(TEST_BUILD) && ctest --output-on-failure -L fuzz

# Benchmarks stay out of `make test`. `make bench-confmig` times confmig, with its peak memory,
# on generated migrations of 2,000 and 20,000 settings into an INI file and into the platform
# registry, and one setting into a 50 MiB INI file and a 50 MiB platform registry (release
# build; the files live in build/confmig-bench, on the disk the build is on).
.PHONY: bench-confmig

bench-confmig: build
	./bench/confmig_bench.sh $(BUILD)

# `make bench-rights` times the rights rows of a secured conversion for 500 to 4,000 views and
# procedures (a steady time per view is linear cost).
.PHONY: bench-rights

bench-rights: build
	./bench/rights_bench.sh $(BUILD)

# `make bench-dict-load` times qxadm dict load on large and deeply nested JSON (release build).
.PHONY: bench-dict-load

bench-dict-load: build
	./bench/dict_load_bench.sh $(BUILD)

# `make bench-key-index` compares a table file's key index with std::unordered_set (release build).
.PHONY: bench-key-index

bench-key-index: build
	./bench/key_index_bench.sh $(BUILD)
