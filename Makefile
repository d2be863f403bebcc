# Front door: `make serve` runs the board under lighttpd, `make test` builds and runs every test.
SHELL  := /bin/bash
JOBS   ?= $(shell nproc 2>/dev/null || echo 2)
PORT   ?= 8080
SERVER ?= lighttpd
BUILD  := build
ASAN   := build-asan
FUZZ   := build-fuzz
FUZZ_SECONDS ?= 600
CMAKE_FLAGS ?=
DEB_VERSION = $(shell dpkg-parsechangelog -S Version 2>/dev/null)
# What building the program needs beyond a compiler and CMake.
PROGRAM_PACKAGES := libsodium-dev libfcgi-dev nlohmann-json3-dev

# make builds: every build type with both compilers, each in build-types/COMPILER-TYPE.
BUILD_TYPES := Release Debug RelWithDebInfo MinSizeRel
CXX_gcc     := g++
CXX_clang   := clang++
TYPE_DIRS   := $(foreach c,gcc clang,$(foreach t,$(BUILD_TYPES),build-types/$(c)-$(t)))

.PHONY: all build asan fuzz-build fuzz test test-start need-tests test-normal test-asan test-fuzz lint bench soak serve install deb clean builds $(TYPE_DIRS)

# A step of make test: $(call step,NAME,COMMAND). On its own a step fails as its command does;
# within make test (IN_TEST) its status goes to the summary directory and make goes on, so that
# one failing step hides no other's results: the summary's own status is make test's.
step = @printf '%s\n' '$(2)'; status=0; $(2) || status=$$?; \
	$(if $(IN_TEST),echo $$status >$(CURDIR)/$(BUILD)/summary/$(1).status,exit $$status)

# Stops with what to install when DIR was configured without its tests: make test must never
# pass by running nothing.
need_tests = @case "$$(sed -n 's/^BBS_TESTS_STATE:INTERNAL=//p' $(1)/CMakeCache.txt)" in \
	  on) ;; \
	  no-gtest) echo "make test: GoogleTest is missing, so no test was built in $(1): install libgtest-dev (as root: apt-get install -y libgtest-dev), then run make test again" >&2; exit 1 ;; \
	  *) echo "make test: $(1) is configured without its tests (BBS_TESTS=OFF): configure it with -DBBS_TESTS=ON" >&2; exit 1 ;; \
	esac

all: build

build:
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS) >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

asan:
	cmake -S . -B $(ASAN) -DBBS_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug $(CMAKE_FLAGS) >/dev/null
	cmake --build $(ASAN) -j $(JOBS)

# ctest.xml holds each test's result and output, ctest.log what was printed: the summary reads both.
CTEST = ctest --output-on-failure --no-tests=error -j $(JOBS) --output-junit ctest.xml

test-normal: build
	$(call need_tests,$(BUILD))
	$(if $(IN_TEST),,rm -rf $(BUILD)/summary && mkdir -p $(BUILD)/summary)
	rm -f $(BUILD)/ctest.xml
	$(call step,ctest-$(notdir $(BUILD)),(cd $(BUILD) && set -o pipefail && $(CTEST) 2>&1 | tee ctest.log))

test-asan: asan
	$(call need_tests,$(ASAN))
	rm -rf $(ASAN)/summary $(ASAN)/ctest.xml && mkdir -p $(ASAN)/summary
	$(call step,ctest-$(notdir $(ASAN)),(cd $(ASAN) && set -o pipefail && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 $(CTEST) 2>&1 | tee ctest.log))

fuzz-build:
	CXX=clang++ cmake -S . -B $(FUZZ) -DBBS_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS) >/dev/null
	cmake --build $(FUZZ) -j $(JOBS)

# Runs every fuzz target for FUZZ_SECONDS seconds each (make fuzz FUZZ_SECONDS=3600).
fuzz: fuzz-build
	tools/fuzz.sh $(FUZZ)/fuzz $(FUZZ_SECONDS) grow

# A short bounded run of every fuzz target over its corpus, as part of make test.
test-fuzz: fuzz-build
	mkdir -p $(BUILD)/summary
	$(call step,fuzz,BBS_SUMMARY_DIR=$(CURDIR)/$(BUILD)/summary tools/fuzz.sh $(FUZZ)/fuzz 10 smoke)

# Every step, then one line per area with its figures (tools/summary.py), whose status is make
# test's. Warnings are errors in every build that make test configures (also in what it hands
# on to its prerequisites, and whatever CMAKE_FLAGS the command line gives).
test: override CMAKE_FLAGS += -DBBS_WERROR=ON
test: IN_TEST := 1
test: need-tests test-start lint test-normal test-asan test-fuzz
	@python3 tools/summary.py $(BUILD) $(ASAN)

# Before anything is built: stop at once where the tests cannot be built.
need-tests:
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS) >/dev/null
	$(call need_tests,$(BUILD))

test-start:
	rm -rf $(BUILD)/summary $(BUILD)/ctest.xml $(ASAN)/ctest.xml && mkdir -p $(BUILD)/summary

lint: build
	$(call step,lint,tools/lint.sh $(BUILD))

# Configures and builds (does not test) every build type with g++ and with clang++, warnings as
# errors, each in build-types/COMPILER-TYPE (make build-types/gcc-Release for one). The eight
# share JOBS jobs: their builds take part in this make's job server.
builds:
	+@$(MAKE) --no-print-directory -j $(JOBS) IN_BUILDS=1 $(TYPE_DIRS)

$(TYPE_DIRS): build-types/%:
	CXX=$(CXX_$(word 1,$(subst -, ,$*))) cmake -S . -B $@ -DCMAKE_BUILD_TYPE=$(word 2,$(subst -, ,$*)) -DBBS_WERROR=ON $(CMAKE_FLAGS) >/dev/null
	+cmake --build $@ $(if $(IN_BUILDS),,-j $(JOBS))
	@echo "builds: $* built"

# Ratios against the floor of each job, instruction counts and in-process timings; see README.
bench: build
	bench/run.sh $(BUILD)

# Long fault runs with their figures: 1,000 in-place rewrites killed at random; 4,000 posts per
# rewrite mode through lighttpd whose clients go away 0-6 ms after sending. Both need root (the
# program runs as another user; lighttpd is started): otherwise each says so and is skipped.
soak: build
	BBS_SOAK_KILLS=1000 $(BUILD)/tests/blackbox_tests --gtest_filter='KillInPlace.KillsAtRandomMomentsKeepEveryConfirmedChange'
	python3 tools/soak_aborted_clients.py $(BUILD)/bbs.cgi 4000 || test $$? -eq 77

# Builds bbs.cgi and bbsctl (for the password: bbsctl passwd boards).
# SERVER: lighttpd, apache or nginx run the program as CGI; lighttpd-fastcgi, apache-fastcgi or
# nginx-fastcgi as a FastCGI program (README, "CGI or FastCGI").
serve:
	tools/need-packages.sh $(PROGRAM_PACKAGES)
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS) >/dev/null
	cmake --build $(BUILD) -j $(JOBS) --target bbs_cgi bbsctl
	serve/serve.sh $(SERVER) $(PORT)

# make install PREFIX=/usr/local CGI_DIR=/var/www/bbs BBS_USER=www-data
install:
	tools/need-packages.sh $(PROGRAM_PACKAGES)
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS) $(if $(CGI_DIR),-DBBS_CGI_DIR=$(CGI_DIR)) $(if $(BBS_USER),-DBBS_USER=$(BBS_USER)) >/dev/null
	cmake --build $(BUILD) -j $(JOBS) --target bbs_cgi bbsctl
	cmake --install $(BUILD) $(if $(PREFIX),--prefix $(PREFIX))

# The Debian package (README, "The Debian package"): dpkg-buildpackage -us -uc -b, which writes
# next to the repository; the files are moved into build/deb/.
deb:
	tools/need-packages.sh $(PROGRAM_PACKAGES) debhelper
	dpkg-buildpackage -us -uc -b
	mkdir -p $(BUILD)/deb
	mv ../vorla-bbs_$(DEB_VERSION)_*.deb ../vorla-bbs-dbgsym_$(DEB_VERSION)_*.deb ../vorla-bbs_$(DEB_VERSION)_*.changes \
	  ../vorla-bbs_$(DEB_VERSION)_*.buildinfo $(BUILD)/deb/
	@echo "deb: $$(ls $(BUILD)/deb/vorla-bbs_$(DEB_VERSION)_*.deb)"

clean:
	rm -rf $(BUILD) $(ASAN) $(FUZZ) build-types
