# Thin wrappers: every target calls a script in scripts/.
.PHONY: setup build run web test bench clean

setup:
	bash scripts/setup.sh

build: setup
	bash scripts/build.sh

run:
	bash scripts/run.sh

web:
	bash scripts/web.sh

test:
	bash scripts/test.sh

bench:
	bash scripts/bench.sh

clean:
	rm -rf build dist-desktop
