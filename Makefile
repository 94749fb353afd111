# The two commands of the README: `make run` and `make test`. Both install what they need.
JOBS ?= $(shell nproc)

.PHONY: deps lint format build run installer release test sanitize tsan fuzz bench demo clean

deps:
	bash scripts/setup.sh

build: deps
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS)

run: build
	bash scripts/run.sh build/release/bin/tovrik-sightdeck

# The setup program of the release build: build/release/bin/tovrik-sightdeck-setup (README).
installer: deps
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS) --target installer

# A signed release: make release VERSION=0.2.5 KEY=release.key [PUBKEY=release.pub] [URL=...]
release: deps
	@test -n "$(VERSION)" -a -n "$(KEY)" || { echo "usage: make release VERSION=<v> KEY=<minisign secret key>"; exit 64; }
	JOBS=$(JOBS) bash scripts/release.sh "$(VERSION)" "$(KEY)" "$(PUBKEY)" "$(URL)"

# The format check first, so an unformatted file fails in seconds, before anything is built.
lint: deps
	bash scripts/lint.sh

format: deps
	bash scripts/lint.sh --fix

test: lint
	cmake --preset test >/dev/null
	cmake --build --preset test -j $(JOBS)
	ctest --test-dir build/test --output-on-failure -j $(JOBS) --timeout 600
	$(MAKE) --no-print-directory sanitize
	$(MAKE) --no-print-directory tsan

# The unit and integration tests again with AddressSanitizer and UndefinedBehaviorSanitizer (clang)
# and each fuzz target for a few seconds on its seeds; the first report fails its test.
sanitize: deps
	cmake --preset sanitize >/dev/null
	cmake --build --preset sanitize -j $(JOBS)
	ctest --preset sanitize -j $(JOBS)

# The threaded parts' tests with ThreadSanitizer.
tsan: deps
	cmake --preset tsan >/dev/null
	cmake --build --preset tsan -j $(JOBS)
	ctest --preset tsan -j $(JOBS)

# Each fuzz target for FUZZ_SECONDS on its corpus, kept in build/fuzz/tests/fuzz/test-corpus/<target>
# (optimised build).
FUZZ_SECONDS ?= 300
fuzz: deps
	cmake --preset fuzz -DTSD_FUZZ_SECONDS=$(FUZZ_SECONDS) >/dev/null
	cmake --build --preset fuzz -j $(JOBS)
	ctest --preset fuzz -j $(JOBS)

bench: deps
	cmake --preset bench >/dev/null
	cmake --build --preset bench -j $(JOBS)
	cmake --preset test >/dev/null
	cmake --build --preset test -j $(JOBS) --target tovrik-sightdeck-e2e-live fake_riot fake_riot_client gen_matches e2e_seed
	bash scripts/bench.sh build/bench/bin

# The program of the test build settings against local fakes of Riot's services (README).
demo: deps
	bash scripts/demo.sh

clean:
	rm -rf build
