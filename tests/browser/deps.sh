# shellcheck shell=bash
# The npm packages of the browser tests, playwright-core and puppeteer-core, at the versions of
# package-lock.json; sourced by run.sh and desktop_same.sh. Only the npm packages: the browsers
# are Debian's chromium and firefox-esr, so nothing else is ever downloaded.

# True when both are in DIR/node_modules at the versions of DIR/package-lock.json.
browser_deps_ok() {
  (cd "$1" && node -e '
    const fs = require("fs");
    const lock = JSON.parse(fs.readFileSync("package-lock.json")).packages;
    for (const name of ["playwright-core", "puppeteer-core"]) {
      const have = JSON.parse(fs.readFileSync("node_modules/" + name + "/package.json")).version;
      if (have !== lock["node_modules/" + name].version) process.exit(1);
    }' 2>/dev/null)
}

# Installs them into DIR (npm ci) unless they are there already: true when they are then.
browser_deps_install() {
  browser_deps_ok "$1" && return 0
  echo "installing the npm packages of $1"
  (cd "$1" && timeout 120 npm ci --no-audit --no-fund >/dev/null) && browser_deps_ok "$1"
}
