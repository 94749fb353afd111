# The two commands of the README: `make run` and `make test`. Both install what they need.
JOBS ?= $(shell nproc)

.PHONY: deps build run test bench demo clean

deps:
	bash scripts/setup.sh

build: deps
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS)

run: build
	bash scripts/run.sh build/release/bin/tovrik-sightdeck

test: deps
	cmake --preset test >/dev/null
	cmake --build --preset test -j $(JOBS)
	ctest --test-dir build/test --output-on-failure -j $(JOBS) --timeout 600

bench: deps
	cmake --preset bench >/dev/null
	cmake --build --preset bench -j $(JOBS)
	bash scripts/bench.sh build/bench/bin

# The program of the test build settings against local fakes of Riot's services (README).
demo: deps
	bash scripts/demo.sh

clean:
	rm -rf build
