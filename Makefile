# The two commands of a newcomer: `make play` and `make test`.
# Both install the Debian packages they need first (as root or with sudo).

BUILD ?= build
ASAN_BUILD ?= build-asan
JOBS ?= $(shell nproc)

.PHONY: play test build asan-build package deps-play deps-test clean

play: deps-play build
	@scripts/play-demo $(BUILD)

test: deps-test build asan-build
	cd $(BUILD) && ctest --output-on-failure -j$(JOBS)
	cd $(ASAN_BUILD) && ctest --output-on-failure -j$(JOBS)

build:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build $(BUILD) -j$(JOBS)

asan-build:
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DKESTRUM_SANITIZE=ON >/dev/null
	cmake --build $(ASAN_BUILD) -j$(JOBS)

# The Debian package, from a build of its own for /usr, left in build/.
PACKAGE_BUILD ?= build-package
package:
	@scripts/install-deps package
	cmake -S . -B $(PACKAGE_BUILD) -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
		-DKESTRUM_SOFTWARE_SYNTH=ON -DBUILD_TESTING=OFF >/dev/null
	cmake --build $(PACKAGE_BUILD) -j$(JOBS)
	cd $(PACKAGE_BUILD) && cpack -G DEB -B $(CURDIR)/$(BUILD) >/dev/null
	@ls $(BUILD)/kestrum_*.deb

deps-play:
	@scripts/install-deps play

deps-test:
	@scripts/install-deps test

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(PACKAGE_BUILD)
