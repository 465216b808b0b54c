# Zavora Radio engine. `make run` and `make test` work on a fresh Debian 12.
BUILD_DIR ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc)

.PHONY: all deps build run test bench sanitize package clean windows windows-installer

all: build

deps:
	@sh scripts/install-deps.sh

$(BUILD_DIR)/CMakeCache.txt:
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE)

build: deps $(BUILD_DIR)/CMakeCache.txt
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	@sh scripts/install-deps.sh desktop
	cd $(BUILD_DIR)/app && ./zavora-radio $(ARGS)

# The test tools come first, so that configuring finds Node.js and the
# window libraries' packages and registers every test; the Windows engine is
# built beside the Linux one for the tests that run it under Wine.
test:
	@sh scripts/install-deps.sh browser window proxy windows
	@$(MAKE) --no-print-directory build
	@# The Windows engine and installer the Wine tests run (tests/windows).
	@$(MAKE) --no-print-directory windows-installer WINDOWS_DIR=$(BUILD_DIR)/windows INSTALLER_COPY=no
	@if [ -x scripts/prepare-browser-tests.sh ]; then scripts/prepare-browser-tests.sh; fi
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

# The browser group brings what bench_icecast (icecast2, ffmpeg) and
# bench/first_screen.mjs (Chromium, Node) need.
bench: build
	@sh scripts/install-deps.sh bench browser
	@sh scripts/run-benchmarks.sh $(BUILD_DIR)

# The Debian packages zavora-radio_<version>_<arch>.deb and
# zavora-cloud_<version>_<arch>.deb, here, each checked by lintian (no error
# allowed): `apt install ./zavora-radio_*.deb`.
package: build
	@sh scripts/install-deps.sh package
	rm -rf $(BUILD_DIR)/package
	cd $(BUILD_DIR) && cpack --config CPackConfig.cmake -B package
	rm -f zavora-radio_*.deb zavora-cloud_*.deb
	cp $(BUILD_DIR)/package/zavora-radio_*.deb $(BUILD_DIR)/package/zavora-cloud_*.deb .
	lintian --fail-on error $(BUILD_DIR)/package/zavora-radio_*.deb
	lintian --fail-on error $(BUILD_DIR)/package/zavora-cloud_*.deb

# The unit and end-to-end tests built with AddressSanitizer and
# UndefinedBehaviorSanitizer, in a build folder of their own; any finding
# fails the run. Not part of `make test`: it takes several times as long.
SANITIZE_DIR ?= build-sanitize
SANITIZE_ENV = ASAN_OPTIONS=abort_on_error=0:detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1 \
	UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
sanitize: deps
	@test -f $(SANITIZE_DIR)/CMakeCache.txt || \
		cmake -S . -B $(SANITIZE_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZAVORA_SANITIZE=ON
	cmake --build $(SANITIZE_DIR) -j $(JOBS)
	cd $(SANITIZE_DIR) && $(SANITIZE_ENV) ctest --output-on-failure -j $(JOBS) -E '^(browser_|Package\.|CloudPackage\.|WindowTest\.)'
	@# An engine that loaded WebKitGTK is beyond LeakSanitizer's tracer, which
	@# crashes at its exit: the windows run with every check but the leak check.
	cd $(SANITIZE_DIR) && $(SANITIZE_ENV) ASAN_OPTIONS=detect_leaks=0:detect_stack_use_after_return=1 \
		ctest --output-on-failure -j $(JOBS) -R '^WindowTest\.'

clean:
	rm -rf $(BUILD_DIR) $(SANITIZE_DIR) $(WINDOWS_DIR)

# The engine for 64-bit Windows, cross-built with MinGW-w64 into
# build-windows/app/ (zavora-radio.exe, ui/, the icon). libmicrohttpd and
# SQLite come from Debian's source packages, built once per version under
# the user's cache folder (scripts/windows/build-libraries.sh).
WINDOWS_DIR ?= build-windows
# Stripped at link time, so no debugging information is made at all.
WINDOWS_BUILD_TYPE ?= Release
windows:
	@sh scripts/install-deps.sh windows
	@sh scripts/windows/configure.sh $(WINDOWS_DIR) $(WINDOWS_BUILD_TYPE)
	cmake --build $(WINDOWS_DIR) -j $(JOBS)

# The Windows installer ZavoraRadio-Setup-<version>.exe (NSIS), here: a
# per-user install under %LOCALAPPDATA%\Programs\Zavora Radio.
windows-installer: windows
	makensis -V2 -DAPP_DIR=$(abspath $(WINDOWS_DIR))/app -DVERSION=1.2.0 \
		-DOUT_FILE=$(abspath $(WINDOWS_DIR))/ZavoraRadio-Setup-1.2.0.exe packaging/windows/zavora-radio.nsi
	@if [ "$(INSTALLER_COPY)" != no ]; then cp $(WINDOWS_DIR)/ZavoraRadio-Setup-1.2.0.exe .; fi
