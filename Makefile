# Korvane: the two set-up commands are `make run` and `make test`.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: deps configure build test run bench clean

deps:
	@tools/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 900; \
	  status=$$?; echo "make test: ctest exit status $$status"; exit $$status

run: build
	@mkdir -p out
	@$(BUILD)/bin/korvane-cli --help
	@$(BUILD)/bin/kvenc --demo --system vcd -o out/demo-vcd.mpg --stats

bench: build
	@for b in $(BUILD)/bench/*_bench; do [ -x "$$b" ] && echo "== $$b" && "$$b"; done; \
	  if [ -d bench/scripts ]; then for s in bench/scripts/*.sh; do [ -x "$$s" ] && echo "== $$s" && "$$s" $(BUILD); done; fi; true

clean:
	rm -rf $(BUILD)
