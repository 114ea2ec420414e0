# Thin wrapper over CMake for the README's commands. make run installs and builds only what the
# program needs; make test (and build, bench) everything, the tests too.
BUILD    ?= build
SANITIZE ?= OFF
JOBS     ?= $(shell nproc 2>/dev/null || echo 2)
PREFIX   ?= /usr/local
CMAKE_CONFIGURE = cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVINA_SANITIZE=$(SANITIZE) \
  -DCMAKE_INSTALL_PREFIX=$(PREFIX) >/dev/null

.PHONY: all deps deps-program configure program build run test bench fuzz install deb clean

all: build

deps:
	@bash scripts/install-deps.sh

deps-program:
	@bash scripts/install-deps.sh --program

configure: deps
	@$(CMAKE_CONFIGURE)

# The program and the data files beside it, nothing else.
program: deps-program
	@$(CMAKE_CONFIGURE)
	@cmake --build $(BUILD) -j $(JOBS) --target corvina corvina_data

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

run: program
	@$(BUILD)/corvina data/demo.pkt

test: build
	@bash scripts/check-layers.sh
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	@# Once more as one process: state one test leaves behind must not break another.
	@cd $(BUILD) && ./tests/corvina_tests --gtest_brief=1

bench: configure
	@cmake --build $(BUILD) -j $(JOBS) --target corvina_bench
	@$(BUILD)/bench/corvina_bench

fuzz: deps
	@cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DCORVINA_FUZZ=ON -DCORVINA_TESTS=OFF >/dev/null
	@cmake --build build-fuzz -j $(JOBS) --target corvina_fuzz_packet corvina_fuzz_config corvina_fuzz_archive \
	  corvina_fuzz_stored corvina_fuzz_folder corvina_fuzz_control corvina_fuzz_unzip corvina_fuzz_help \
	  corvina_fuzz_keys corvina_fuzz_batches
	@echo "run e.g.: mkdir -p /tmp/fz && build-fuzz/fuzz/corvina_fuzz_packet -max_total_time=60 /tmp/fz fuzz/corpus/packet"


install: program
	@cmake --install $(BUILD)

# The Debian package, in $(BUILD)/ (DEB_BUILD_OPTIONS=nocheck leaves the tests out).
deb:
	@bash scripts/make-deb.sh $(BUILD) $(JOBS)

clean:
	@rm -rf $(BUILD)
