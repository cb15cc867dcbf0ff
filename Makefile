# Wraps CMake: `make test` builds and runs every test, `make demo` builds the program and the
# packet tool and runs the program's main job on the bundled example, `make bench` runs the
# benchmarks, `make fuzz` builds the fuzz targets with clang and runs each for FUZZ_SECONDS,
# `make install` builds the program alone (no tests: a compiler and CMake are enough) and
# installs it stripped under PREFIX.
MAKEFLAGS += --no-print-directory
BUILD ?= build
SAN_BUILD ?= build-sanitize
INSTALL_BUILD ?= build-install
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
PREFIX ?= /usr/local
CMAKE_FLAGS ?=
FUZZ_SECONDS ?= 60

.PHONY: all build test test-sanitize demo bench fuzz install clean

all: build

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)

build: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

test-sanitize:
	cmake -S . -B $(SAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DVAROK_SANITIZE=ON -DVAROK_BUILD_BENCH=OFF $(CMAKE_FLAGS)
	cmake --build $(SAN_BUILD) -j $(JOBS)
	ctest --test-dir $(SAN_BUILD) --output-on-failure -j $(JOBS)

demo: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS) --target varok mkpkt
	sh tools/demo.sh $(BUILD)

bench: build
	sh tools/bench.sh $(BUILD)

fuzz:
	sh tools/fuzz.sh $(FUZZ_SECONDS)

install:
	cmake -S . -B $(INSTALL_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVAROK_BUILD_TESTS=OFF \
	  -DVAROK_BUILD_BENCH=OFF -DVAROK_BUILD_TOOLS=OFF $(CMAKE_FLAGS)
	cmake --build $(INSTALL_BUILD) -j $(JOBS) --target varok
	cmake --install $(INSTALL_BUILD) --prefix $(PREFIX)

clean:
	rm -rf $(BUILD) $(SAN_BUILD) $(INSTALL_BUILD) build-fuzz
