# Thin wrappers; see README.md.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: bootstrap ui build run test bench clean

bootstrap:
	bash scripts/bootstrap

# The interface is built first: the native build embeds ui/dist.
ui: bootstrap
	cd ui && npm run build

build: ui
	cmake -S . -B $(BUILD) -G Ninja
	cmake --build $(BUILD) -j $(JOBS)

run: build
	bash scripts/run

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	KAVEX_NATIVE_CONTRACTS=$(abspath $(BUILD))/native-contracts.json bash scripts/test-ui
	bash scripts/test-e2e $(BUILD)

bench: build
	bash scripts/bench $(BUILD)

clean:
	rm -rf $(BUILD)
