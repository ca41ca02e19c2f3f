#!/usr/bin/env bash
# Times papyra's whole path against OCRmyPDF and against the limit, side by
# side and interleaved, on generated A4 scans at 300 dpi: 40 pages of
# black-and-white and grey taking turns, and 10 colour pages.
#
#   papyra   papyra_path: the real window, conversion task and worker, headless,
#            from the drop to the finished _OCR.pdf
#   ocrmypdf ocrmypdf -l deu+eng --jobs <cores> --output-type pdf
#   limit    per page pdftoppm -r 300 (-mono/-gray as the page is) and bare
#            tesseract ... pdf, one process per page, <cores> at once,
#            OMP_THREAD_LIMIT=1
#
# usage: bench/compare/compare.sh [rounds=3] [build folder=./build]
# Installs Debian's ocrmypdf when it is missing (as root); CI never runs this.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
rounds=${1:-3}
bench=${2:-$root/build}/bench
papyra_path=$bench/compare/papyra_path-program/papyra_path
e2e_benchmark=$bench/e2e/e2e_benchmark-program/e2e_benchmark
cores=$(nproc)

if ! command -v ocrmypdf >/dev/null; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends ocrmypdf >/dev/null
fi
for tool in tesseract pdftoppm pdfimages python3 "$papyra_path" "$e2e_benchmark"; do
    command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 2; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export QT_QPA_PLATFORM=offscreen
"$e2e_benchmark" --make "$work/mixed40.pdf" 40 mixed 2>/dev/null
"$e2e_benchmark" --make "$work/colour10.pdf" 10 colour 2>/dev/null

seconds_since() { python3 -c "import time,sys; print(f'{time.time() - float(sys.argv[1]):.2f}')" "$1"; }

run_papyra() {
    "$papyra_path" "$1" 2>/dev/null | awk '/ total / { print $NF }'
}

run_ocrmypdf() {
    local start
    start=$(date +%s.%N)
    ocrmypdf -l deu+eng --jobs "$cores" --output-type pdf "$1" "$work/ocrmypdf.pdf" >/dev/null 2>&1
    seconds_since "$start"
}

# One line per page: the page number and pdftoppm's option for its deepest image.
page_options() {
    pdfimages -list "$1" | awk 'NR > 2 {
        depth = ($6 == "rgb" || $6 == "cmyk" || $6 == "icc" || $6 == "index") ? 24 : $8
        if (depth > deepest[$1]) deepest[$1] = depth
        seen[$1] = 1
    } END {
        for (p in seen) print p, (deepest[p] == 1 ? "-mono" : deepest[p] == 8 ? "-gray" : "-")
    }'
}

run_limit() {
    local doc=$1 pages start
    pages=$(mktemp -d -p "$work")
    page_options "$doc" >"$pages/list"
    start=$(date +%s.%N)
    OMP_THREAD_LIMIT=1 xargs -P "$cores" -L 1 sh -c '
        page=$1; option=$2; [ "$option" = - ] && option=
        pdftoppm -r 300 $option -f "$page" -l "$page" -singlefile "$0" "$3/p$page" &&
        tesseract "$3/p$page".p?m "$3/p$page" -l deu+eng pdf >/dev/null 2>&1
    ' "$doc" <<<"$(awk -v dir="$pages" '{ print $1, $2, dir }' "$pages/list")"
    seconds_since "$start"
    rm -rf "$pages"
}

results=$work/results
echo "machine: $cores cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
for round in $(seq 1 "$rounds"); do
    for doc in mixed40 colour10; do
        for tool in papyra ocrmypdf limit; do
            [ "$doc" = colour10 ] && [ "$tool" = limit ] && continue
            t=$("run_$tool" "$work/$doc.pdf")
            echo "round $round  $doc  $tool  $t s"
            echo "$doc $tool $t" >>"$results"
        done
    done
done

python3 - "$results" <<'PY'
import statistics, sys
times = {}
for line in open(sys.argv[1]):
    doc, tool, t = line.split()
    times.setdefault(doc, {}).setdefault(tool, []).append(float(t))
for doc, tools in times.items():
    med = {tool: statistics.median(ts) for tool, ts in tools.items()}
    print(f"\n{doc}: " + ", ".join(f"{tool} median {m:.2f} s ({min(tools[tool]):.2f}-{max(tools[tool]):.2f})" for tool, m in med.items()))
    if "limit" in med:
        print(f"  papyra / limit      {med['papyra'] / med['limit']:.2f}x")
    print(f"  ocrmypdf / papyra   {med['ocrmypdf'] / med['papyra']:.2f}x faster")
PY
