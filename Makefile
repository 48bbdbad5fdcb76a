# Two entry points do all set-up on a fresh Debian 12 machine:
#   make run   install what is missing, build the page and the core, start the app
#   make test  the same installs and builds, then every test
SHELL := /bin/bash
.DEFAULT_GOAL := help

JOBS ?= $(shell nproc)
BUILD_DIR ?= core/build
ASAN_DIR ?= core/build-asan
TSAN_DIR ?= core/build-tsan
FUZZ_DIR ?= core/build-fuzz
# Seconds per fuzz target: a short run in make test, a longer one with make fuzz.
FUZZ_SECONDS ?= 60
FUZZ_TEST_SECONDS ?= 10
APP_BIN := $(BUILD_DIR)/tamsel-knowledge
TSAN_TESTS := GrantedScope|ScopeStateFile|LoopbackHttp|Dispatcher|ManagedRuntime|RuntimeMonitor|RuntimeReadiness|SystemLauncher|ManagedServer|RuntimeStart|WorkerPool|ByteBudget|ModelDownload|ModelPartWriter

# fonts-inter: the first font the page's style sheet names. Without it every text of the
# page first looks for it in vain, which costs the page a good part of its start-up.
APT_PACKAGES := build-essential cmake pkg-config git ca-certificates \
  libwebkit2gtk-4.1-dev webkit2gtk-driver xvfb xauth x11-utils \
  libcurl4-openssl-dev nlohmann-json3-dev libssl-dev libzip-dev libbrotli-dev libidn2-dev \
  libgtest-dev libgmock-dev googletest chromium fonts-dejavu-core fonts-inter fonts-droid-fallback \
  libpoppler-cpp-dev libtesseract-dev libleptonica-dev tesseract-ocr-ita tesseract-ocr-eng libfreexl-dev libpng-dev \
  clang docx2txt

.PHONY: help deps apt-deps npm-deps page llama-server core core-asan core-tsan core-fuzz fuzz-configure run test test-core test-asan test-tsan test-fuzz test-page test-browser test-e2e fuzz fuzz-extractor bench bench-models bench-knowledge bench-structured bench-runtime bench-chat bench-extractor bench-read bench-retrieval bench-indexing bench-viewer clean

help:
	@echo "make run   - install dependencies, build and start Tamsel Knowledge"
	@echo "make test  - install dependencies, build and run every test"
	@echo "make bench - startup time and memory of the app against a bare WebKitGTK window"
	@echo "make bench-models - model file digest and download against sha256sum and curl"
	@echo "make bench-knowledge - DOCX extraction against docx2txt, and the recovery listing"
	@echo "make bench-structured - a structured cache hit against cat, a re-index of 1,000 cached files"
	@echo "make bench-runtime - managed model server from start to ready against llama-server by hand"
	@echo "make bench-extractor - document extractor against pdftotext and LibreOffice"
	@echo "make bench-chat - a streamed answer through the app against curl -N (binds 127.0.0.1:8080)"
	@echo "make bench-read - time and peak memory of reading a 32 MiB text file through the shell"
	@echo "make bench-retrieval - knowledge retrieval in WebKitGTK's engine against a plain scan, and its memory"
	@echo "make bench-indexing - a linked folder of 1,000 DOCX indexed again from the cache at each start"
	@echo "make bench-viewer - the document viewer's first paint and memory on a large spreadsheet and PDF"
	@echo "make fuzz  - run the libFuzzer targets of the core for FUZZ_SECONDS each"

deps: apt-deps npm-deps

# Installs only what is missing, so a prepared machine does not touch apt.
apt-deps:
	@missing=$$(for p in $(APT_PACKAGES); do dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q 'install ok installed' || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	  echo "Installing: $$missing"; \
	  SUDO=$$( [ "$$(id -u)" = 0 ] || echo sudo ); \
	  $$SUDO apt-get update -qq && \
	  DEBIAN_FRONTEND=noninteractive $$SUDO apt-get install -y -qq --no-install-recommends $$missing; \
	fi
	@command -v node >/dev/null || { SUDO=$$( [ "$$(id -u)" = 0 ] || echo sudo ); \
	  $$SUDO apt-get update -qq && DEBIAN_FRONTEND=noninteractive $$SUDO apt-get install -y -qq --no-install-recommends nodejs npm; }
	@node -e 'const [a,b]=process.versions.node.split(".").map(Number); if (a<20||(a===20&&b<19)) { console.error("Node.js 20.19 or newer is needed, found "+process.versions.node); process.exit(1) }'

node_modules/.package-lock.json: package-lock.json package.json
	npm ci --no-audit --no-fund

npm-deps: node_modules/.package-lock.json

page: npm-deps
	npm run build

# llama.cpp's server, built once per llama.cpp commit in a cache outside the
# clone (see the script), placed beside the application's executable.
llama-server:
	JOBS=$(JOBS) scripts/build-llama-server.sh $(BUILD_DIR)/llama-server

core: page llama-server
	cmake -S core -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD_DIR) -j$(JOBS)

# The sanitizer builds' tests find the server beside their own executables.
core-asan: page llama-server
	cmake -S core -B $(ASAN_DIR) -DCMAKE_BUILD_TYPE=Debug -DTAMSEL_SANITIZE=address -DTAMSEL_BUILD_SHELL=OFF
	cmake --build $(ASAN_DIR) -j$(JOBS) --target core_tests extractor_tests runtime_tests
	scripts/build-llama-server.sh $(ASAN_DIR)/llama-server

run: deps core
	@if [ -n "$$DISPLAY$$WAYLAND_DISPLAY" ]; then \
	  exec ./$(APP_BIN); \
	else \
	  echo "No display found: starting Tamsel Knowledge under Xvfb (xvfb-run)."; \
	  GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1 exec xvfb-run -a -s "-screen 0 1600x1000x24" ./$(APP_BIN); \
	fi

test: deps core core-asan core-tsan core-fuzz
	$(MAKE) --no-print-directory test-core test-asan test-tsan test-fuzz test-page test-browser test-e2e

test-core:
	cd $(BUILD_DIR) && GSETTINGS_BACKEND=memory xvfb-run -a ctest --output-on-failure -j$(JOBS)

core-tsan: page llama-server
	cmake -S core -B $(TSAN_DIR) -DCMAKE_BUILD_TYPE=Debug -DTAMSEL_SANITIZE=thread -DTAMSEL_BUILD_SHELL=OFF -DTAMSEL_BUILD_EXTRACTOR=OFF
	cmake --build $(TSAN_DIR) -j$(JOBS) --target core_tests runtime_tests
	scripts/build-llama-server.sh $(TSAN_DIR)/llama-server

test-asan:
	cd $(ASAN_DIR) && ASAN_OPTIONS=detect_leaks=1 ctest --output-on-failure -j$(JOBS)

# The knowledge store's tests of threads and processes sharing the cache and the registry.
TSAN_KNOWLEDGE_TESTS := RacingPublications|ConcurrentRegistrations|ManyImportsAtOnce|TheLockHeldByAnotherProcess
# The extractor runner (writer beside the readers, kills), the result cache and parallel extractions.
TSAN_STRUCTURED_TESTS := ExtractorRunner|ResultCache|ConcurrentExtractions

# The tests whose subject is sharing between threads, under ThreadSanitizer.
test-tsan:
	cd $(TSAN_DIR) && TSAN_OPTIONS="halt_on_error=1 suppressions=$(CURDIR)/core/tests/tsan.supp" ctest --output-on-failure -j$(JOBS) -R '$(TSAN_TESTS)|$(TSAN_KNOWLEDGE_TESTS)|$(TSAN_STRUCTURED_TESTS)'


# The core's own libFuzzer targets: the DOCX extraction and the JSON record readers.
core-fuzz: fuzz-configure
	cmake --build $(FUZZ_DIR) -j$(JOBS) --target docx_extract_fuzz json_record_fuzz

test-fuzz:
	scripts/run-fuzz.sh $(FUZZ_DIR) $(FUZZ_TEST_SECONDS)

fuzz: deps core-fuzz
	scripts/run-fuzz.sh $(FUZZ_DIR) $(FUZZ_SECONDS)

test-page:
	node --test tests/page/

test-browser:
	node --test tests/browser/

test-e2e:
	TAMSEL_APP_BIN=$(CURDIR)/$(APP_BIN) GSETTINGS_BACKEND=memory xvfb-run -a -s "-screen 0 1600x1000x24" node --test --test-concurrency=1 tests/e2e/

# Not part of make test: figures, not pass or fail. BENCH_ARGS e.g. "--runs 11".
bench: deps core
	node bench/startup-memory.mjs --app $(APP_BIN) $(BENCH_ARGS)

# Not part of make test either. MODEL_BENCH_ARGS e.g. "--size 500000000 --runs 3".
bench-models: deps core
	cmake --build $(BUILD_DIR) -j$(JOBS) --target model_bench
	./$(BUILD_DIR)/model_bench $(MODEL_BENCH_ARGS)

# Not part of make test either. BENCH_ARGS e.g. "--docs 300 --runs 5 --records 1000,10000".
bench-knowledge: deps core
	cmake --build $(BUILD_DIR) -j$(JOBS) --target knowledge_bench
	./$(BUILD_DIR)/knowledge_bench $(BENCH_ARGS)

# A structured cache hit of a 20 MiB answer against cat, and a re-index of
# 1,000 cached structured files. BENCH_ARGS e.g. "--runs 7 --files 1000".
bench-structured: deps core
	cmake --build $(BUILD_DIR) -j$(JOBS) --target structured_bench
	./$(BUILD_DIR)/structured_bench $(BENCH_ARGS)

# The managed model server from start to ready, against llama-server launched by hand.
bench-runtime: deps core
	cmake --build $(BUILD_DIR) -j$(JOBS) --target runtime_bench
	./$(BUILD_DIR)/runtime_bench $(BENCH_ARGS)

# A streamed answer through the app against curl -N. Binds 127.0.0.1:8080: on a shared machine,
# unshare -n sh -c 'ip link set lo up && exec make bench-chat'
bench-chat: deps core
	GSETTINGS_BACKEND=memory node bench/chat-stream.mjs --app $(APP_BIN) $(BENCH_ARGS)

# The extractor's throughput against pdftotext and LibreOffice (needs qpdf,
# poppler-utils and LibreOffice, which the build itself does not).
bench-extractor: deps core
	node bench/extractor.mjs $(BENCH_ARGS)

# Memory and time of reading a 32 MiB text file through the shell, in the real app.
bench-read: deps core
	node bench/large-read.mjs --app $(APP_BIN) $(BENCH_ARGS)

# The page's knowledge modules in a bare WebKitGTK view: no app build needed.
bench-retrieval: deps
	node bench/knowledge-retrieval.mjs $(BENCH_ARGS)

# Indexing of a linked folder from the DOCX cache at each start, in the real app.
bench-indexing: deps core
	TAMSEL_APP_BIN=$(CURDIR)/$(APP_BIN) GSETTINGS_BACKEND=memory node bench/knowledge-startup.mjs $(BENCH_ARGS)

# The document viewer on a 100,000-cell spreadsheet and a 300-page PDF in a bare WebKitGTK view.
bench-viewer: deps
	node bench/document-viewer.mjs $(BENCH_ARGS)

# One clang build for every libFuzzer target; FUZZ_SECONDS per target.
fuzz-configure: page
	CC=clang CXX=clang++ cmake -S core -B $(FUZZ_DIR) -DCMAKE_BUILD_TYPE=Debug -DTAMSEL_SANITIZE=address \
	  -DTAMSEL_BUILD_SHELL=OFF -DTAMSEL_FUZZ=ON

fuzz-extractor: fuzz-configure
	cmake --build $(FUZZ_DIR) -j$(JOBS) --target fuzz_delimited fuzz_sheets fuzz_pdf
	for t in delimited sheets pdf; do \
	  mkdir -p $(FUZZ_DIR)/corpus-$$t && cp core/extractor/fixtures/*.* $(FUZZ_DIR)/corpus-$$t/ 2>/dev/null; \
	  LSAN_OPTIONS=suppressions=$(CURDIR)/core/extractor/fuzz/lsan.supp \
	    $(FUZZ_DIR)/extractor/fuzz_$$t -max_total_time=$(FUZZ_SECONDS) -rss_limit_mb=4096 $(FUZZ_DIR)/corpus-$$t || exit 1; \
	done

clean:
	rm -rf $(BUILD_DIR) $(ASAN_DIR) $(TSAN_DIR) $(FUZZ_DIR) dist test-artifacts
