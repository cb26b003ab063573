# Quick start: `make run` builds and converts (or opens the window), `make test`
# builds and runs every test. Both install what is missing first.
# PRESET names a configure preset of CMakePresets.json: release (Qt 5, the
# default), debug, asan, tsan or qt6. Each builds in its own folder.
PRESET  ?= release
BUILD   ?= $(if $(filter release,$(PRESET)),build,build-$(PRESET))
JOBS    ?= $(shell nproc 2>/dev/null || echo 2)
WERROR  ?= $(if $(CI),ON,OFF)
CMAKE_FLAGS ?=
DEPS    := build test $(if $(filter qt6,$(PRESET)),qt6)

.PHONY: all deps build run test bench fuzz sanitize lint package check-package clean

all: build

deps:
	@bash tools/install-deps.sh $(DEPS)

build: deps
	@cmake --preset $(PRESET) -B $(BUILD) -DKDRTOLAS_WERROR=$(WERROR) $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS) -- --no-print-directory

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
	@bash tools/install-deps.sh $(DEPS)
	@bash tools/run-sanitizers.sh

package: build
	@bash tools/install-deps.sh package
	@cd $(BUILD) && cpack -G DEB >/dev/null
	@ls $(BUILD)/kdrtolas_*_amd64.deb

check-package: package
	@bash tools/check-package.sh $(BUILD)

clean:
	rm -rf $(BUILD)
