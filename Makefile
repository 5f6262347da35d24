# The two commands of the README, each doing its own set-up:
#   make run    install what is needed, build, start the dialog program
#   make test   install what is needed, build, run every test
# Both work as root on a fresh Debian 12 machine.

JOBS ?= $(shell nproc 2>/dev/null || echo 2)
WINE_EXE = build/win32/bin/Vamu ROM Trimmer.exe

.PHONY: all deps native win32 sanitize run test test-native test-sanitize test-fuzz test-valgrind test-win32 dist test-dist fuzz clean

all: native win32

deps:
	@tools/install-deps.sh

native: deps
	cmake --preset native
	cmake --build --preset native -j $(JOBS)

sanitize: deps
	cmake --preset sanitize
	cmake --build --preset sanitize -j $(JOBS) --target core_tests

win32: deps
	cmake --preset win32
	cmake --build --preset win32 -j $(JOBS)

# The dialog program under Wine; on a machine without a display, inside a
# private X server.
run: native win32
	@if [ -f "$(WINE_EXE)" ]; then \
	  if [ -n "$$DISPLAY" ]; then wine "$(WINE_EXE)"; \
	  else echo "No DISPLAY: starting the dialog in a private X server (Xvfb)"; \
	       tests/with-wine.sh wine "$(WINE_EXE)"; fi; \
	else build/native/bin/romtrim --help; fi

test: test-native test-sanitize test-fuzz test-valgrind test-win32 test-dist

test-native: native
	ctest --preset native

test-sanitize: sanitize
	ctest --preset sanitize -L core

# The fuzz targets for a short while: 15 s each, about a minute with the build.
test-fuzz: deps
	fuzz/run.sh 15

# The core's tests under valgrind, on the native build.
test-valgrind: native
	tools/valgrind-core.sh build/native

# Longer fuzzing: FUZZ_SECONDS for each target.
FUZZ_SECONDS ?= 300
fuzz: deps
	fuzz/run.sh $(FUZZ_SECONDS)

test-win32: win32
	tests/with-wine.sh ctest --preset win32

# What a user downloads, in build/dist/.
dist: native win32
	rm -rf build/dist build/native/dist build/win32/dist
	cd build/native && cpack
	cd build/win32 && cpack
	mkdir -p build/dist
	cp build/native/dist/*.deb build/native/dist/*.tar.gz build/win32/dist/*.zip build/dist/

test-dist: dist
	tests/with-wine.sh tests/dist/check-packages.sh build/dist

clean:
	rm -rf build
