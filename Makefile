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
	@echo "== a 5 second test clip with sound: out/clip.avi (MJPEG + MP3, 25 fps)"
	@ffmpeg -v error -y -f lavfi -i testsrc=size=640x480:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 \
	  -t 5 -c:v mjpeg -q:v 3 -c:a libmp3lame -ac 2 out/clip.avi
	@echo "== a project from the Video-CD template: out/clip.kvp"
	@$(BUILD)/bin/korvane-cli project new -i out/clip.avi --settings Video_CD_NTSC -o out/clip.mpg out/clip.kvp
	@echo "== encode"
	@$(BUILD)/bin/korvane-cli encode out/clip.kvp --overwrite --log out/clip.log
	@echo "== what the result holds"
	@$(BUILD)/bin/korvane-cli probe out/clip.mpg

bench: build
	@for b in $(BUILD)/bench/*_bench; do [ -x "$$b" ] && echo "== $$b" && "$$b"; done; \
	  if [ -d bench/scripts ]; then for s in bench/scripts/*.sh; do [ -x "$$s" ] && echo "== $$s" && "$$s" $(BUILD); done; fi; true

clean:
	rm -rf $(BUILD)
