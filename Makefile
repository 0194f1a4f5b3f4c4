# `make run` and `make test` install what is missing, build, then start the
# app or run every test suite.
JOBS ?= $(shell nproc)
BUILD_TYPE ?= RelWithDebInfo

.PHONY: all setup build run test bench format clean

all: build

setup:
	@scripts/setup.sh

build: setup
	npm run --silent build:web
	cmake -S host -B build/host -DCMAKE_BUILD_TYPE=$(BUILD_TYPE)
	cmake --build build/host -j $(JOBS)

run: build
	@scripts/run.sh

test: build
	@scripts/test.sh

bench: build
	@scripts/bench.sh

format: setup
	npx prettier --write . --log-level warn
	git ls-files -z -- 'host/*.cpp' 'host/*.h' | xargs -0 clang-format -i

clean:
	rm -rf build
