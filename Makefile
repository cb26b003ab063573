# Quick start: `make run` builds and converts (or opens the window), `make test`
# builds and runs every test. Both install what is missing first.
BUILD   ?= build
JOBS    ?= $(shell nproc 2>/dev/null || echo 2)
WERROR  ?= $(if $(CI),ON,OFF)
CMAKE_FLAGS ?=

.PHONY: all deps build run test bench fuzz sanitize package check-package clean

all: build

deps:
	@bash tools/install-deps.sh build test

build: deps
	@cmake -S . -B $(BUILD) -DKDRTOLAS_WERROR=$(WERROR) $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

$(BUILD)/sample.kdr: | build
	@$(BUILD)/bin/kdr-synth --frames 200 --packets 250 --seed 1 $@

run: build $(BUILD)/sample.kdr
	@bash tools/run-sample.sh $(BUILD)

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

bench: build
	@bash tools/install-deps.sh bench
	@bash bench/run.sh $(BUILD)

SECONDS ?= 60
fuzz:
	@bash tools/install-deps.sh build fuzz
	@bash tools/run-fuzz.sh $(SECONDS)

sanitize:
	@bash tools/install-deps.sh build test
	@bash tools/run-sanitizers.sh

package: build
	@bash tools/install-deps.sh package
	@cd $(BUILD) && cpack -G DEB >/dev/null
	@ls $(BUILD)/kdrtolas_*_amd64.deb

check-package: package
	@bash tools/check-package.sh $(BUILD)

clean:
	rm -rf $(BUILD)
