# Runs a test page script of tests/web in headless chromium, driven by
# puppeteer-core (installed by scripts/deps.sh into tests/web/node_modules).
# Sourced by the end-to-end scripts that drive the web panel in a browser:
#   browser_test SCRIPT.mjs BUILD_DIR

browser_test() {
    local web
    web="$(cd "$(dirname "${BASH_SOURCE[0]}")/../web" && pwd)"
    if [ ! -d "$web/node_modules/puppeteer-core" ]; then
        echo "puppeteer-core is not installed: run scripts/deps.sh" >&2
        exit 1
    fi
    node "$web/$1" "$2/vantrel"
}
