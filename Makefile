# The two commands of a newcomer, `make play` and `make test`, and `make tools`
# for making shows. Each installs the Debian packages it needs first (as root
# or with sudo).

BUILD ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
# The software-synthesizer build: what `make play` builds (only the player and
# the demo show) and plays, where `make tools` builds the tools beside it, and
# what the package ships; `make test` runs every test in it too.
SYNTH_BUILD ?= build-synth
SYNTH_SETTINGS = -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRUM_SOFTWARE_SYNTH=ON
BENCH_BUILD ?= build-bench
PACKAGE_BUILD ?= build-package
JOBS ?= $(shell nproc)

.PHONY: play tools test build asan-build fuzz-build synth-build package deps-play deps-test node-deps clean bench deps-bench

play: deps-play
	@JOBS=$(JOBS) scripts/play-demo $(SYNTH_BUILD) $(SYNTH_SETTINGS)

tools: deps-play
	@JOBS=$(JOBS) scripts/make-tools $(SYNTH_BUILD) $(SYNTH_SETTINGS)

test: deps-test node-deps build asan-build synth-build fuzz-build
	cd $(BUILD) && ctest --output-on-failure -j$(JOBS)
	cd $(ASAN_BUILD) && ctest --output-on-failure -j$(JOBS)
	cd $(FUZZ_BUILD) && ctest --output-on-failure -j$(JOBS) -L fuzz
	cd $(SYNTH_BUILD) && ctest --output-on-failure -j$(JOBS)

build:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build $(BUILD) -j$(JOBS)

synth-build:
	cmake -S . -B $(SYNTH_BUILD) $(SYNTH_SETTINGS) -DBUILD_TESTING=ON >/dev/null
	cmake --build $(SYNTH_BUILD) -j$(JOBS)

asan-build:
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DKESTRUM_SANITIZE=ON >/dev/null
	cmake --build $(ASAN_BUILD) -j$(JOBS)

# The libFuzzer targets (clang): `make test` gives each a short run, and
# scripts/fuzz runs them for longer.
fuzz-build:
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRUM_FUZZ=ON >/dev/null
	cmake --build $(FUZZ_BUILD) -j$(JOBS) --target fuzz_targets

# The Debian package, from a build of its own for /usr, left in that build's
# tree, build-package/.
package:
	@scripts/install-deps package
	cmake -S . -B $(PACKAGE_BUILD) -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
		-DKESTRUM_SOFTWARE_SYNTH=ON -DBUILD_TESTING=OFF >/dev/null
	cmake --build $(PACKAGE_BUILD) -j$(JOBS)
	cd $(PACKAGE_BUILD) && cpack -G DEB >/dev/null
	@ls $(PACKAGE_BUILD)/kestrum_*.deb

# Benchmarks (not part of test): a release build of its own, measured on a
# private Xvfb; writes docs/benchmarks.md, and docs/convert-benchmarks.md for
# kestrum-convert.
bench: deps-bench node-deps
	cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release -DKESTRUM_BENCH=ON -DBUILD_TESTING=OFF >/dev/null
	cmake --build $(BENCH_BUILD) -j$(JOBS)
	tests/with-xvfb /usr/bin/python3 bench/run-bench $(BENCH_BUILD) docs/benchmarks.md
	/usr/bin/python3 bench/convert-bench $(BENCH_BUILD) docs/convert-benchmarks.md

deps-bench:
	@scripts/install-deps bench

deps-play:
	@scripts/install-deps play

deps-test:
	@scripts/install-deps test

# The browser tests' Node packages, from the committed lock file: installed
# again only when node_modules is missing or the lock file has changed.
node-deps: node_modules/.package-lock.json

node_modules/.package-lock.json: package-lock.json
	npm ci --no-audit --no-fund
	@touch $@

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD) $(SYNTH_BUILD) $(PACKAGE_BUILD) $(BENCH_BUILD)
