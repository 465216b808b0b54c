# Zavora Radio engine. `make run` and `make test` work on a fresh Debian 12.
BUILD_DIR ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc)

.PHONY: all deps build run test bench clean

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

test: build
	@sh scripts/install-deps.sh browser window
	@if [ -x scripts/prepare-browser-tests.sh ]; then scripts/prepare-browser-tests.sh; fi
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

bench: build
	@sh scripts/install-deps.sh bench
	@sh scripts/run-benchmarks.sh $(BUILD_DIR)

clean:
	rm -rf $(BUILD_DIR)
