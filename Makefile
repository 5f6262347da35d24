# The two commands of the README, each doing its own set-up:
#   make run    install what building and running need, build, start the dialog program
#   make test   install what testing needs too, build, run every test
# Both work as root on a fresh Debian 12 machine; on one without make,
# ./run.sh and ./test.sh install it first and then run them.

JOBS ?= $(shell nproc 2>/dev/null || echo 2)
WINE_EXE = build/win32/bin/Vamu ROM Trimmer.exe

.PHONY: all deps deps-run deps-bench native win32 sanitize fuzz-build portable static \
	run test test-native test-sanitize test-fuzz test-valgrind test-portable test-win32 \
	dist test-dist fuzz bench clean web web-build test-web deps-web

all: native win32

# The package sets of tools/install-deps.sh.
deps:
	@tools/install-deps.sh test
deps-run:
	@tools/install-deps.sh run
deps-bench:
	@tools/install-deps.sh bench
deps-web:
	@tools/install-deps.sh web

native: deps-run
	cmake --preset native
	cmake --build --preset native -j $(JOBS)

win32: deps-run
	cmake --preset win32
	cmake --build --preset win32 -j $(JOBS)

sanitize: deps
	cmake --preset sanitize
	cmake --build --preset sanitize -j $(JOBS) --target core_tests

fuzz-build: deps
	cmake --preset fuzz
	cmake --build --preset fuzz -j $(JOBS)

# The file layer without its Linux-only calls, as other POSIX systems get it:
# the one #if it changes lies in the core, so the core's tests are built
# and run with it (the preset's targets and label).
portable: deps-run
	cmake --preset portable
	cmake --build --preset portable -j $(JOBS)

# romtrim linked statically, for the Linux packages.
static: deps-run
	cmake --preset static
	cmake --build --preset static -j $(JOBS)

# The dialog program under Wine, in a prefix of its own (build/wine). With a
# display it opens there; without one, tools/run.sh shows it at work in a
# private X server and saves screenshots under build/run/.
run: deps-run
	cmake --preset native
	cmake --build --preset native -j $(JOBS) --target romtrim
	cmake --preset win32
	cmake --build --preset win32 -j $(JOBS) --target vamu_rom_trimmer
	@tools/run.sh build/native/bin/romtrim "$(WINE_EXE)"

# Every stage runs, even after one has failed, and each writes its count to
# build/test-summary/ (tools/test-stage.sh); the summary comes last, with
# the sum alone on its last line, and fails when any stage did.
TEST_STAGES = native sanitize fuzz valgrind portable win32 dist web
test: deps
	@rm -rf build/test-summary
	@failed=0; \
	for stage in $(TEST_STAGES); do $(MAKE) --no-print-directory test-$$stage || failed=1; done; \
	tools/test-summary.sh $(TEST_STAGES) && [ $$failed -eq 0 ]

# The test packages come first: the boot tests are configured only when
# their tools are there.
test-native: deps native
	@tools/test-stage.sh native ctest ctest --preset native

test-sanitize: sanitize
	@tools/test-stage.sh sanitize ctest ctest --preset sanitize -L core

# The fuzz targets for a short while: 15 s each, about a minute with the build.
test-fuzz: fuzz-build
	@tools/test-stage.sh fuzz fuzz fuzz/run.sh 15 build/fuzz

# The core's tests that go through files and streams, under valgrind, on
# the native build (tools/valgrind-core.sh says why those).
test-valgrind: deps native
	@tools/test-stage.sh valgrind gtest tools/valgrind-core.sh build/native

test-portable: portable
	@tools/test-stage.sh portable ctest ctest --preset portable

test-win32: win32
	@tools/test-stage.sh win32 ctest tests/with-wine.sh ctest --preset win32

# Longer fuzzing: FUZZ_SECONDS for each target.
FUZZ_SECONDS ?= 300
fuzz: fuzz-build
	fuzz/run.sh $(FUZZ_SECONDS) build/fuzz

# The benchmark (bench/run.sh; BENCH_ARGS passes options, e.g. --sizes "16 64").
BENCH_ARGS ?=
bench: deps-bench
	cmake --preset bench
	cmake --build --preset bench -j $(JOBS)
	bench/run.sh --build build/bench $(BENCH_ARGS)

# What a user downloads, in build/dist/.
dist: static win32
	rm -rf build/dist build/static/dist build/win32/dist
	cd build/static && cpack
	cd build/win32 && cpack
	mkdir -p build/dist
	cp build/static/dist/*.deb build/static/dist/*.tar.gz build/win32/dist/*.zip build/dist/

test-dist: deps dist
	@tools/test-stage.sh dist count tests/with-wine.sh tests/dist/check-packages.sh build/dist

# The page in the browser (web/): build/web/ with the core in WebAssembly,
# and build/web/vamu-rom-trimmer.html, the page in one file. `make web`
# serves build/web/ at http://127.0.0.1:$(PORT)/ until stopped (Ctrl-C).
PORT ?= 8080
web-build: deps-web
	@web/build.sh
web: web-build
	@echo "web: serving build/web/ at http://127.0.0.1:$(PORT)/ (Ctrl-C stops)"
	cd build/web && python3 -m http.server --bind 127.0.0.1 $(PORT)

# The wasm module against the native romtrim, and the page in headless
# Chromium (web/test/).
test-web: deps native web-build
	@tools/test-stage.sh web count web/test/run.sh build/native/bin/romtrim

clean:
	rm -rf build
