#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (in build-fuzz/) and runs each for
# the given number of seconds. Not part of CI.
#
#   fuzz/run.sh [seconds-per-target] [target ...]     (default: 60 s, every target)
#
# Findings (crash-*, leak-*, timeout-*, oom-*) land in build-fuzz/findings/<target>/;
# the growing corpus in build-fuzz/corpus/<target>/.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
SECONDS_EACH="${1:-60}"
shift || true

# clang and its libFuzzer runtime are needed only here, not by the build or CI.
if ! command -v clang++ >/dev/null 2>&1; then
  "$ROOT/scripts/apt_get.sh" update -q
  "$ROOT/scripts/apt_get.sh" install -y -q --no-install-recommends clang
fi
"$ROOT/scripts/deps.sh"

BUILD="$ROOT/build-fuzz"
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/quorvane-ccache}"
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$ROOT}" CCACHE_NOHASHDIR=true
CC=clang CXX=clang++ cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQV_FUZZ=ON -DQV_TESTS=OFF >/dev/null

TARGETS=("$@")
if [ ${#TARGETS[@]} -eq 0 ]; then
  for f in "$ROOT"/fuzz/fuzz_*.cpp; do TARGETS+=("$(basename "$f" .cpp)"); done
fi
cmake --build "$BUILD" --target "${TARGETS[@]}" -- -j"${JOBS:-3}"

# Small seeds so each target starts from the shape of its input.
SEEDS="$BUILD/seeds"
for f in "$ROOT"/fuzz/fuzz_*.cpp; do mkdir -p "$SEEDS/$(basename "$f" .cpp)"; done
printf 'GET /api/v1/users?page=1 HTTP/1.1\r\nHost: x\r\n\r\n' >"$SEEDS/fuzz_http_request/get"
printf 'POST /api/v1/users HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\n{}' >"$SEEDS/fuzz_http_request/post"
printf 'POST /api/v1/users-master HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nabcd\r\n0\r\n\r\n' \
  >"$SEEDS/fuzz_http_request/chunked"
printf 'multipart/form-data; boundary=b\n--b\r\nContent-Disposition: form-data; name="k"\r\n\r\nv\r\n--b\r\nContent-Disposition: form-data; name="master"; filename="a.xlsx"\r\nContent-Type: application/octet-stream\r\n\r\nPK\r\n--b--\r\n' \
  >"$SEEDS/fuzz_multipart/form"
printf '{"name":"Ani","email":"ani@sekolah.id","password":"x","role":"EVAL"}' >"$SEEDS/fuzz_json_record/user"
printf '[{"code":"INSTANT_NAME","value":"SMA"}]' >"$SEEDS/fuzz_json_record/settings"
printf '<table><tr><td class="x">a</td></tr></table><p>b<br/></p>' >"$SEEDS/fuzz_html/table"
printf '["a","b"]' >"$SEEDS/fuzz_student_answer/list"
printf '[["k","l"],["m","n"]]' >"$SEEDS/fuzz_student_answer/pairs"
printf '{"jawab":"teks","images":[{"id":"x","text":"y"}]}' >"$SEEDS/fuzz_student_answer/essay"
printf 'jawaban singkat' >"$SEEDS/fuzz_student_answer/text"
# Piece size 5, then a masked text message in two frames and a ping.
printf '\x05\x01\x82\x01\x02\x03\x04hi\x80\x80\x01\x02\x03\x04\x89\x80\x01\x02\x03\x04' \
  >"$SEEDS/fuzz_ws_frames/message"
printf 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==' \
  >"$SEEDS/fuzz_image/png"
/usr/bin/python3 - "$SEEDS/fuzz_xlsx_reader/book.xlsx" <<'PY'
import sys, zipfile
ns = 'http://schemas.openxmlformats.org'
parts = {
  '_rels/.rels': f'<Relationships xmlns="{ns}/package/2006/relationships"><Relationship Id="rId1" Type="{ns}/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/></Relationships>',
  'xl/workbook.xml': f'<workbook xmlns="{ns}/spreadsheetml/2006/main" xmlns:r="{ns}/officeDocument/2006/relationships"><sheets><sheet name="Sheet1" sheetId="1" r:id="rId1"/></sheets></workbook>',
  'xl/_rels/workbook.xml.rels': f'<Relationships xmlns="{ns}/package/2006/relationships"><Relationship Id="rId1" Type="{ns}/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/><Relationship Id="rId2" Type="{ns}/officeDocument/2006/relationships/sharedStrings" Target="sharedStrings.xml"/><Relationship Id="rId3" Type="{ns}/officeDocument/2006/relationships/styles" Target="styles.xml"/></Relationships>',
  'xl/sharedStrings.xml': f'<sst xmlns="{ns}/spreadsheetml/2006/main"><si><t>Nama</t></si></sst>',
  'xl/styles.xml': f'<styleSheet xmlns="{ns}/spreadsheetml/2006/main"><numFmts count="1"><numFmt numFmtId="164" formatCode="dd/mm/yyyy hh:mm"/></numFmts><cellXfs count="2"><xf numFmtId="0"/><xf numFmtId="164"/></cellXfs></styleSheet>',
  'xl/worksheets/sheet1.xml': f'<worksheet xmlns="{ns}/spreadsheetml/2006/main"><sheetData><row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" s="1"><v>45000.5</v></c><c r="C1" t="b"><v>1</v></c></row></sheetData></worksheet>',
}
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:
    for name, body in parts.items():
        z.writestr(name, '<?xml version="1.0"?>' + body)
PY
printf '<w:tbl><w:tr><w:tc><w:p><w:r><w:t>TS</w:t></w:r></w:p></w:tc><w:tc><w:p><w:hyperlink><w:r><w:rPr><w:b/><w:vertAlign w:val="superscript"/></w:rPr><w:t>PG</w:t></w:r></w:hyperlink></w:p></w:tc></w:tr><w:tr><w:tc><w:p/></w:tc><w:tc><w:customXml><w:p><w:pPr><w:pStyle w:val="ListParagraph"/><w:numPr><w:numId w:val="7"/></w:numPr></w:pPr><w:r><w:drawing><wp:inline><a:graphic><a:graphicData><pic:pic><pic:blipFill><a:blip r:embed="rId1"/></pic:blipFill></pic:pic></a:graphicData></a:graphic></wp:inline></w:drawing></w:r></w:p></w:customXml><w:tbl><w:tr><w:tc><w:p/></w:tc></w:tr></w:tbl></w:tc></w:tr><w:tr><w:tc/><w:tc/></w:tr><w:tr><w:tc/><w:tc/></w:tr><w:tr><w:tc/><w:tc/></w:tr></w:tbl>' \
  >"$SEEDS/fuzz_word_reader/body.xml"
printf '%s' '{"body":{"content":[{"paragraph":{"elements":[{"textRun":{"content":"x\n"}}]}},{"table":{"rows":5,"columns":2,"tableRows":[{"tableCells":[{"content":[]},{"content":[{"paragraph":{"elements":[{"textRun":{"content":"PG\n"}}]}}]}]},{"tableCells":[{},{}]},{"tableCells":[{},{}]},{"tableCells":[{},{}]},{"tableCells":[{},{"content":[{"paragraph":{"bullet":{"listId":"L"},"elements":[{"textRun":{"content":"a\tb\n","textStyle":{"bold":true,"baselineOffset":"SUPERSCRIPT"}}},{"inlineObjectElement":{"inlineObjectId":"i"}}]}},{"table":{"tableRows":[{"tableCells":[{"tableCellStyle":{"rowSpan":2,"columnSpan":2},"content":[{"paragraph":{"elements":[]}}]}]}]}}]}]}]}}]},"inlineObjects":{"i":{"inlineObjectProperties":{"embeddedObject":{"imageProperties":{"contentUri":"https://x/i"},"size":{"height":{"magnitude":10,"unit":"PT"}}}}}},"lists":{"L":{"listProperties":{"nestingLevels":[{"glyphType":"DECIMAL"}]}}}}' \
  >"$SEEDS/fuzz_godoc_reader/doc.json"
# A backup archive under the key the target uses: "backup.zub" (base64 of
# IV and AES-128-CFB cipher text of the document), then one stored file.
/usr/bin/python3 - "$SEEDS/fuzz_backup_archive/backup.zip" <<'PY'
import base64, subprocess, sys, zipfile
iv = bytes(range(16))
doc = b'{"banksoals":[],"soals":[]}'
cipher = subprocess.run(['openssl', 'enc', '-aes-128-cfb', '-nosalt', '-K', b'0123456789abcdef'.hex(), '-iv', iv.hex()],
                        input=doc, capture_output=True, check=True).stdout
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr('backup.zub', base64.b64encode(iv + cipher).decode())
    z.writestr('storage/directory-media-01JSEED/a.txt', 'x')
PY

# The targets write their scratch files under TMPDIR; it goes when the run ends.
export TMPDIR="$BUILD/tmp"
rm -rf "$TMPDIR"
mkdir -p "$TMPDIR"
trap 'rm -rf "$TMPDIR"' EXIT

status=0
for t in "${TARGETS[@]}"; do
  mkdir -p "$BUILD/corpus/$t" "$BUILD/findings/$t"
  echo "== $t ($SECONDS_EACH s)"
  # The readers log every archive entry; their standard error is closed (a
  # crash report still comes through).
  if ! (cd "$BUILD/findings/$t" && "$BUILD/fuzz/$t" -max_total_time="$SECONDS_EACH" -timeout=20 -rss_limit_mb=2048 \
        -max_len=1048576 -close_fd_mask=2 -print_final_stats=1 "$BUILD/corpus/$t" "$SEEDS/$t"); then
    echo "!! $t found a problem: see $BUILD/findings/$t"
    status=1
  fi
done
exit $status
