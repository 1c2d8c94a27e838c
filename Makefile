# Thin wrappers; see README.md.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: bootstrap build run test bench clean

bootstrap:
	bash scripts/bootstrap

build: bootstrap
	cmake -S . -B $(BUILD) -G Ninja
	cmake --build $(BUILD) -j $(JOBS)

run: build
	bash scripts/run

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	bash scripts/test-ui

bench: build
	bash scripts/bench $(BUILD)

clean:
	rm -rf $(BUILD)
