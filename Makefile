# Wraps CMake: `make test` builds and runs every test, `make demo` builds the program and the
# packet tool and runs the program's main job on the bundled example, `make bench` runs the
# benchmarks, `make fuzz` builds the fuzz targets with clang and runs each for FUZZ_SECONDS,
# `make install` builds the program alone (no tests: a compiler and CMake are enough) and
# installs it stripped under PREFIX. `make nt` cross-builds varok-nt (build-nt/varok.exe) with
# mingw-w64, with a static libarchive that tools/ntlibarchive.sh builds from Debian's source
# package into the build tree (once), `make test-nt` builds GoogleTest for mingw into the build
# tree too and runs the tests under wine; `make build-nt32` is a build-only check with the 32-bit
# compiler, without libarchive (its bundles need Unpacker lines). After each test
# run tools/skipped.sh lists the tests that skipped with the reason each gave (and fails the run
# when one gave none).
MAKEFLAGS += --no-print-directory
BUILD ?= build
SAN_BUILD ?= build-sanitize
INSTALL_BUILD ?= build-install
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
PREFIX ?= /usr/local
CMAKE_FLAGS ?=
FUZZ_SECONDS ?= 60

.PHONY: all build test test-sanitize demo bench fuzz install clean nt test-nt build-nt32

NT_BUILD ?= build-nt
NT32_BUILD ?= build-nt32
NT_TOOLCHAIN = $(CURDIR)/cmake/mingw-w64-x86_64.cmake
NT_GTEST = $(CURDIR)/$(NT_BUILD)/googletest
NT_LIBARCHIVE = $(CURDIR)/$(NT_BUILD)/libarchive
NT_ARCHIVE_FLAGS = -DVAROK_LIBARCHIVE=ON -DVAROK_LIBARCHIVE_PREFIX=$(NT_LIBARCHIVE)
# wine64 is outside PATH on Debian; the wine script beside it asks for wine32. wineserver is on
# PATH only where the wine package is installed too.
WINE ?= $(firstword $(shell command -v wine64) $(wildcard /usr/lib/wine/wine64) wine)
WINESERVER ?= $(firstword $(shell command -v wineserver) $(wildcard /usr/lib/wine/wineserver64) wineserver)
# A wine of our own, so that tests never see (or change) the user's.
NT_WINE_ENV = WINEPREFIX=$(CURDIR)/$(NT_BUILD)/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

all: build

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)

build: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

test: build
	@ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS); status=$$?; \
	sh tools/skipped.sh $(BUILD) || status=1; exit $$status

test-sanitize:
	cmake -S . -B $(SAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DVAROK_SANITIZE=ON -DVAROK_BUILD_BENCH=OFF $(CMAKE_FLAGS)
	cmake --build $(SAN_BUILD) -j $(JOBS)
	@ctest --test-dir $(SAN_BUILD) --output-on-failure -j $(JOBS); status=$$?; \
	sh tools/skipped.sh $(SAN_BUILD) || status=1; exit $$status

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

# libarchive for mingw, from Debian's source package, static, installed into the build tree once.
$(NT_LIBARCHIVE)/.installed:
	sh tools/ntlibarchive.sh $(NT_TOOLCHAIN) $(NT_LIBARCHIVE) $(JOBS)

# A tree that `make test-nt` made keeps its tests.
nt: $(NT_LIBARCHIVE)/.installed
	@if [ -f $(NT_BUILD)/CMakeCache.txt ]; then cmake -S . -B $(NT_BUILD) $(NT_ARCHIVE_FLAGS) >/dev/null; \
	else cmake -S . -B $(NT_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_TOOLCHAIN_FILE=$(NT_TOOLCHAIN) -DVAROK_PLATFORM=nt -DVAROK_BUILD_TESTS=OFF \
	  -DVAROK_BUILD_BENCH=OFF $(NT_ARCHIVE_FLAGS) $(CMAKE_FLAGS); fi
	cmake --build $(NT_BUILD) -j $(JOBS) --target varok

# GoogleTest from Debian's sources, built with the same compiler and installed into the build
# tree, where the toolchain's find root points.
$(NT_GTEST)/.installed:
	cmake -S /usr/src/googletest -B $(NT_GTEST)/build -DCMAKE_BUILD_TYPE=Release \
	  -DCMAKE_TOOLCHAIN_FILE=$(NT_TOOLCHAIN) -DCMAKE_INSTALL_PREFIX=$(NT_GTEST)/install \
	  -DBUILD_GMOCK=OFF -DINSTALL_GTEST=ON
	cmake --build $(NT_GTEST)/build -j $(JOBS)
	cmake --install $(NT_GTEST)/build
	touch $@

# A new wine prefix is made in full first, and its wineserver waited for: wineboot goes on setting
# it up in the background, and a test started meanwhile may lose its server connection. Each wine
# start leaves a wineserver behind that would hold ctest's output pipe: one is started first,
# detached from every pipe, and warmed up, so that the test discovery of the build and all tests
# share it; it is stopped at the end whatever the tests gave.
test-nt: $(NT_LIBARCHIVE)/.installed $(NT_GTEST)/.installed
	cmake -S . -B $(NT_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_TOOLCHAIN_FILE=$(NT_TOOLCHAIN) -DVAROK_PLATFORM=nt -DVAROK_BUILD_TESTS=ON \
	  -DVAROK_BUILD_BENCH=OFF -DVAROK_MINGW_PREFIX=$(NT_GTEST)/install $(NT_ARCHIVE_FLAGS) \
	  $(CMAKE_FLAGS)
	@export $(NT_WINE_ENV); \
	if [ ! -f "$$WINEPREFIX/system.reg" ]; then \
	  $(WINE) wineboot --init >/dev/null 2>&1 </dev/null; $(WINESERVER) -w; \
	fi; \
	$(WINESERVER) -p >/dev/null 2>&1 </dev/null; \
	$(WINE) cmd /c exit >/dev/null 2>&1 </dev/null; \
	cmake --build $(NT_BUILD) -j $(JOBS) && \
	ctest --test-dir $(NT_BUILD) --output-on-failure -j $(JOBS); status=$$?; \
	sh tools/skipped.sh $(NT_BUILD) || status=1; \
	if [ $$status -eq 0 ]; then bash tools/ntconsole.sh $(NT_BUILD) $(WINE) || status=$$?; fi; \
	$(WINESERVER) -k >/dev/null 2>&1; exit $$status

build-nt32:
	cmake -S . -B $(NT32_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/mingw-w64-i686.cmake -DVAROK_PLATFORM=nt \
	  -DVAROK_BUILD_TESTS=OFF -DVAROK_BUILD_BENCH=OFF $(CMAKE_FLAGS)
	cmake --build $(NT32_BUILD) -j $(JOBS)

clean:
	rm -rf $(BUILD) $(SAN_BUILD) $(INSTALL_BUILD) build-fuzz $(NT_BUILD) $(NT32_BUILD)
