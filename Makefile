# Front door: `make serve` runs the board under lighttpd, `make test` builds and runs every test.
JOBS   ?= $(shell nproc 2>/dev/null || echo 2)
PORT   ?= 8080
SERVER ?= lighttpd
BUILD  := build
ASAN   := build-asan
CMAKE_FLAGS ?=

.PHONY: all build asan test test-normal test-asan lint serve install clean

all: build

build:
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS) >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

asan:
	cmake -S . -B $(ASAN) -DBBS_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug $(CMAKE_FLAGS) >/dev/null
	cmake --build $(ASAN) -j $(JOBS)

test-normal: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-asan: asan
	cd $(ASAN) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j $(JOBS)

test: lint test-normal test-asan

lint: build
	tools/lint.sh $(BUILD)

serve:
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS) >/dev/null
	cmake --build $(BUILD) -j $(JOBS) --target bbs_cgi
	serve/serve.sh $(SERVER) $(PORT)

install: build
	cmake --install $(BUILD) $(if $(PREFIX),--prefix $(PREFIX))

clean:
	rm -rf $(BUILD) $(ASAN)
