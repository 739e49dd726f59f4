# The two commands a newcomer needs, and a few for developers.
.PHONY: test deps build asan demo appimage clean format

PRESET ?= debug

deps:
	./scripts/install-deps

build: deps
	cmake --preset $(PRESET)
	cmake --build --preset $(PRESET)
	cmake --build --preset $(PRESET) --target appimage

# Everything: installs what is missing, builds, runs every native and page test.
test: build
	ctest --preset $(PRESET)
	@if [ -f ui/package.json ]; then cd ui && npm test; fi

# The player's AppImage: build/release/Quarvelin_Launcher-<version>-x86_64.AppImage.
appimage: deps
	cmake --preset release
	cmake --build --preset release --target appimage

# The native suite under AddressSanitizer and UndefinedBehaviorSanitizer.
asan: deps
	cmake --preset asan
	cmake --build --preset asan
	ctest --preset asan

# A local download server with a generated release, and the launcher pointed at it (scripts/demo).
demo: deps
	./scripts/demo

format:
	git ls-files '*.cpp' '*.hpp' | xargs clang-format -i

clean:
	rm -rf build
