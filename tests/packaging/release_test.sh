#!/usr/bin/env bash
# A signed release, made by scripts/release.sh from the built trees with a certificate of
# a CA made for this run only (never kept), and checked the way a user would check it:
#
# - the folder holds the three packages, the debug archive, the SPDX document and
#   SHA256SUMS, which checks; the SPDX document lists every file the release ships, with
#   its checksums, origin and licence (spdx_test.py);
# - the guide's commands for checking a release on Linux run as they stand there;
# - each package, and each of our PE files inside it (msiextract), verifies against the
#   CA, and not against another CA; a flipped byte fails verification;
# - the C++ runtime DLLs in the packages are unsigned and as the unsigned build stages them;
# - each package's File table (sizes, versions, hashes) describes the signed files;
# - the debug archive holds the PDB of every build's Orvane.dll and kvdump.exe in the layout
#   of a symbol store (Orvane.pdb/<GUID><age>/Orvane.pdb), and each package's signed
#   Orvane.dll and kvdump.exe name theirs: the exports resolve through it (pdb_test.sh);
# - the password is in no output, also when it is wrong; a password file that other
#   users can read is refused; without a certificate the release is refused unless asked
#   to be unsigned;
# - the build trees' own Orvane.dll and kvdump.exe are unchanged (and unsigned);
# - the x64 package installed under Wine: the installed libraries verify and serve the
#   clients of both bitnesses (msi_test.sh, flow "signed").
#
#   release_test.sh <source dir> <work dir> <python with pefile> <msi_test.sh config>
#                   <tree x86> <tree earlier> <tree x64>
set -euo pipefail
. "$(dirname "$0")/../../scripts/errtrap.sh"  # a stop says why
source_dir=$1
work=$2
python=$3
msi_config=$4
trees=("$5" "$6" "$7")
here=$(cd "$(dirname "$0")" && pwd)

failures=0
pass() { echo "PASS $*"; }
fail() { echo "FAIL $*"; failures=$((failures + 1)); }

. "$(dirname "$0")/../../scripts/ownfolder.sh"
own_folder_fresh "$work"
release=$work/release

# --- A CA and a code-signing certificate of its own, for this run.
ca=$(mktemp -d "$work/ca.XXXXXX")  # (mode 700; removed at the end, as made in this run)
openssl_quiet() { openssl "$@" >"$ca/openssl.log" 2>&1 || { cat "$ca/openssl.log"; exit 1; }; }
make_ca() {  # <name>
  openssl_quiet req -x509 -newkey rsa:2048 -nodes -keyout "$ca/$1.key" -out "$ca/$1.pem" \
    -days 2 -subj "/CN=Orvane test CA $1 (throwaway)" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign"
}
make_ca root
make_ca other
openssl_quiet req -newkey rsa:2048 -nodes -keyout "$ca/signer.key" -out "$ca/signer.csr" \
  -subj "/CN=Orvane Project test signer/O=Orvane Project"
printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n' \
  >"$ca/signer.ext"
openssl_quiet x509 -req -in "$ca/signer.csr" -CA "$ca/root.pem" -CAkey "$ca/root.key" \
  -CAcreateserial -out "$ca/signer.pem" -days 2 -extfile "$ca/signer.ext"
# A password with a space and of a pattern that nothing else prints.
password="orvane test $(openssl rand -hex 12)"
(umask 077 && printf '%s\n' "$password" >"$ca/password")
(umask 077 && openssl_quiet pkcs12 -export -out "$ca/signer.pfx" -inkey "$ca/signer.key" \
  -in "$ca/signer.pem" -certfile "$ca/root.pem" -passout "file:$ca/password")
export ORVANE_SIGN_PFX=$ca/signer.pfx ORVANE_SIGN_PASSWORD_FILE=$ca/password
unset ORVANE_SIGN_TIMESTAMP_URL

verifies() {  # <file> [<CA>]: the signature of the file verifies against the CA
  osslsigncode verify -CAfile "${2:-$ca/root.pem}" -in "$1" >"$work/verify.log" 2>&1
}
expect_verified() {  # <what> <file>: a SHA-256 signature that verifies
  if ! verifies "$2"; then
    fail "$1: signature does not verify:"
    tail -5 "$work/verify.log"
  elif ! grep -q '^Message digest algorithm *: SHA256' "$work/verify.log"; then
    fail "$1: not a SHA-256 signature:"
    grep 'digest algorithm' "$work/verify.log"
  else
    pass "$1: SHA-256 signature verified against the test CA"
  fi
}
expect_unsigned() {  # <what> <file>
  if verifies "$2"; then fail "$1 is signed"
  elif grep -q 'No signature found' "$work/verify.log"; then pass "$1: unsigned"
  else fail "$1: expected no signature:"; tail -5 "$work/verify.log"; fi
}

# --- The build trees' own files, which the release must not change.
own_files=()
for tree in "${trees[@]}"; do
  for name in Orvane.dll kvdump.exe; do
    [ -f "$tree/bin/$name" ] && own_files+=("$tree/bin/$name")
  done
done
sha256sum "${own_files[@]}" >"$work/build-files.sha256"

# --- Refusals, which come before any work.
expect_refused() {  # <what> <expected text of the message> <command...>
  local code=0
  "${@:3}" >"$work/refused.log" 2>&1 || code=$?
  if [ "$code" != 0 ] && grep -qF -e "$2" "$work/refused.log" && [ ! -e "$work/refused" ] &&
     [ ! -e "$work/refused.partial" ]; then
    pass "$1: refused ($(head -1 "$work/refused.log"))"
  else
    fail "$1: expected a refusal with '$2', exit code $code:"
    cat "$work/refused.log"
  fi
}
expect_refused "a release without a certificate" "--unsigned" \
  env -u ORVANE_SIGN_PFX bash "$source_dir/scripts/release.sh" --no-build --out "$work/refused"
expect_refused "--unsigned with a certificate" "choose one" \
  bash "$source_dir/scripts/release.sh" --unsigned --no-build --out "$work/refused"
cp "$ca/password" "$work/readable-password" && chmod 644 "$work/readable-password"
expect_refused "a password file that others can read" "accessible to users other than its owner" \
  env ORVANE_SIGN_PASSWORD_FILE="$work/readable-password" \
  bash "$source_dir/scripts/release.sh" --no-build --out "$work/refused"
rm -f "$work/readable-password"
mkdir -p "$work/not-a-release" && echo keep >"$work/not-a-release/file"
expect_refused "an output folder that holds something else" "is not a release folder" \
  bash "$source_dir/scripts/release.sh" --no-build --out "$work/not-a-release"
[ -f "$work/not-a-release/file" ] || fail "release.sh removed a folder that was not a release"
mkdir -p "$work/beside.work" && echo keep >"$work/beside.work/file"
expect_refused "a folder of the work folder's name that holds something else" \
  "is not a release folder" bash "$source_dir/scripts/release.sh" --no-build --out "$work/beside"
[ -f "$work/beside.work/file" ] || fail "release.sh removed a folder that it had not made"
# Folders that only look like a release: a manifest of other files, or of a changed one.
mkdir -p "$work/like-a-release" "$work/changed-release"
echo keep >"$work/like-a-release/notes.txt"
(cd "$work/like-a-release" && sha256sum notes.txt >SHA256SUMS)
echo keep >"$work/changed-release/Orvane-1.0.0.1-x86.msi"
(cd "$work/changed-release" && sha256sum Orvane-1.0.0.1-x86.msi >SHA256SUMS)
echo changed >>"$work/changed-release/Orvane-1.0.0.1-x86.msi"
for folder in like-a-release changed-release; do
  expect_refused "an output folder with a manifest of another kind ($folder)" \
    "is not a release folder" bash "$source_dir/scripts/release.sh" --no-build --out "$work/$folder"
  [ -f "$work/$folder/SHA256SUMS" ] || fail "release.sh removed $folder"
done

# An empty folder given as --out is filled, and an earlier release in it is replaced; no
# partial or work folder stays beside it.
mkdir -p "$work/again"
for round in "an empty folder" "an earlier release"; do
  if env -u ORVANE_SIGN_PFX bash "$source_dir/scripts/release.sh" --unsigned --trees "${trees[@]}" \
       --out "$work/again" >"$work/again.log" 2>&1 &&
     [ "$(ls -A "$work/again" | wc -l)" = 6 ] && [ -f "$work/again/SHA256SUMS" ] &&
     [ ! -e "$work/again.partial" ] && [ ! -e "$work/again.work" ]; then
    pass "an unsigned release into $round: $(ls -A "$work/again" | tr '\n' ' ')"
  else
    fail "an unsigned release into $round:"
    tail -20 "$work/again.log"
  fi
done

# A wrong password: signing fails, the file stays as it was, and neither password shows.
wrong="wrong $(openssl rand -hex 12)"
(umask 077 && printf '%s\n' "$wrong" >"$ca/wrong-password")
cp "${trees[0]}/bin/Orvane.dll" "$work/wrong.dll"
if ORVANE_SIGN_PASSWORD_FILE=$ca/wrong-password bash "$source_dir/packaging/sign.sh" \
     "$work/wrong.dll" >"$work/wrong.log" 2>&1; then
  fail "signing with a wrong password succeeded"
elif cmp -s "${trees[0]}/bin/Orvane.dll" "$work/wrong.dll" &&
     ! grep -qF -e "$wrong" -e "$password" "$work/wrong.log"; then
  pass "a wrong password: signing fails, the file is unchanged, no password in the output"
else
  fail "a wrong password: the file changed or a password was printed:"
  cat "$work/wrong.log"
fi

# --- The release.
start=$SECONDS
if bash "$source_dir/scripts/release.sh" --trees "${trees[@]}" --out "$release" \
     >"$work/release.log" 2>&1; then
  pass "scripts/release.sh --trees ..., signed, in $((SECONDS - start)) s"
else
  fail "scripts/release.sh failed:"
  tail -40 "$work/release.log"
  exit 1
fi
if grep -qF "$password" "$work/release.log"; then
  fail "the release log holds the password"
else
  pass "the release log ($(wc -l <"$work/release.log") lines) does not hold the password"
fi

cd "$release"
x86=Orvane-10.3.0.121-x86.msi earlier=Orvane-10.0.3.0-x86.msi x64=Orvane-10.3.0.121-x64.msi
debug=Orvane-10.3.0.121-debug.zip spdx=Orvane-10.3.0.121.spdx.json
expected=$(printf '%s\n' "$x86" "$earlier" "$x64" "$debug" "$spdx" SHA256SUMS | LC_ALL=C sort |
           tr '\n' ' ')
actual=$(ls -A | LC_ALL=C sort | tr '\n' ' ')
if [ "$expected" = "$actual" ]; then pass "the release folder: $actual"
else fail "the release folder: expected '$expected', got '$actual'"; fi
if sha256sum --check --strict SHA256SUMS >"$work/sums.log" 2>&1 &&
   [ "$(awk '{ print $2 }' SHA256SUMS | LC_ALL=C sort | tr '\n' ' ')" = \
     "$(ls -A | grep -vx SHA256SUMS | LC_ALL=C sort | tr '\n' ' ')" ]; then
  pass "SHA256SUMS lists every other file, and they match"
else
  fail "SHA256SUMS:"
  cat SHA256SUMS "$work/sums.log"
fi
cd "$work"
# The SPDX document against the release's files (spdx_test.py).
if "$python" "$here/spdx_test.py" "$release" >"$work/spdx.log" 2>&1; then
  pass "$spdx describes every file of the release ($(grep -c '^PASS' "$work/spdx.log") checks)"
else
  fail "$spdx:"
  grep -v '^PASS' "$work/spdx.log"
fi

# --- The guide's commands for checking a release on Linux, as they stand there, in a
# folder with the release's files and the CA's root certificate.
guide_checks=$(sed -n '/^<!-- release check commands: run by tests\/packaging\/release_test.sh -->$/,/^<!-- end of release check commands -->$/p' \
                 "$source_dir/docs/guide.md" | sed -n 's/^    //p')
mkdir "$work/guide-check"
cp "$release"/* "$work/guide-check/"
cp "$ca/root.pem" "$work/guide-check/root-ca.pem"
if [ "$(grep -c '^osslsigncode verify' <<<"$guide_checks")" -ge 4 ] &&
   (cd "$work/guide-check" && bash -euo pipefail -c "$guide_checks") >"$work/guide-check.log" 2>&1 &&
   [ "$(grep -c '^Succeeded' "$work/guide-check.log")" = "$(grep -c '^osslsigncode verify' <<<"$guide_checks")" ]; then
  pass "the guide's release checks: $(grep -c . <<<"$guide_checks") commands, every signature verifies"
else
  fail "the guide's release checks:"
  echo "$guide_checks"
  tail -30 "$work/guide-check.log"
fi

# --- The build trees are untouched.
if sha256sum --check --quiet "$work/build-files.sha256" >/dev/null 2>&1; then
  pass "the build trees' Orvane.dll and kvdump.exe are unchanged (${#own_files[@]} files)"
else
  fail "the release changed files of the build trees:"
  sha256sum --check "$work/build-files.sha256" || true
fi
expect_unsigned "the build tree's ${trees[0]}/bin/Orvane.dll" "${trees[0]}/bin/Orvane.dll"

# --- Each package: its signature, the files inside it, its File table.
flip_byte() {  # <file> <offset>: one byte inverted in a copy, flipped-<name>
  local copy=$work/flipped-$(basename "$1")
  cp "$1" "$copy"
  "$python" - "$copy" "$2" <<'EOF'
import sys
path, at = sys.argv[1], int(sys.argv[2])
with open(path, "r+b") as f:
    f.seek(at)
    byte = f.read(1)
    f.seek(at)
    f.write(bytes([byte[0] ^ 0xFF]))
EOF
  echo "$copy"
}
offset_of() {  # <file> <text>: where the text is in the file
  "$python" -c 'import sys; print(open(sys.argv[1], "rb").read().index(sys.argv[2].encode()))' "$1" "$2"
}

mkdir -p "$work/debug"
(cd "$work/debug" && "$python" -m zipfile -e "$release/$debug" .)
# The LLVM of the builds (its tools read the PDBs).
llvm_version=$(sed -n 's/^ORVANE_LLVM_TOOLS_VERSION:INTERNAL=//p' "${trees[0]}/CMakeCache.txt")
readobj=llvm-readobj-$llvm_version
expected_pdbs=$(for tree in "${trees[@]}"; do
  for image in "$tree/bin/Orvane.dll" "$tree/bin/kvdump.exe"; do
    "$readobj" --coff-debug-directory "$image" | awk -v n="$(basename "${image%.*}").pdb" '
      /PDBGUID:/ { g = $2 } /PDBAge:/ { a = $2 } END { gsub(/[{}-]/, "", g); printf "%s/%s%X/%s\n", n, g, a, n }'
  done
done | LC_ALL=C sort -u | tr '\n' ' ')
actual_pdbs=$(cd "$work/debug" && find . -type f | sed 's|^\./||' | LC_ALL=C sort | tr '\n' ' ')
if [ "$expected_pdbs" = "$actual_pdbs" ]; then
  pass "$debug holds the PDB of each build's Orvane.dll and kvdump.exe in symbol-store layout: $actual_pdbs"
else
  fail "$debug: expected '$expected_pdbs', got '$actual_pdbs'"
fi
for package in "$x86" "$earlier" "$x64"; do
  echo "== $package"
  msi=$release/$package
  expect_verified "$package" "$msi"
  if verifies "$msi" "$ca/other.pem"; then fail "$package verifies against another CA"
  else pass "$package does not verify against another CA"; fi
  # A byte of the package's string pool (the class's name, a Registry value).
  flipped=$(flip_byte "$msi" "$(offset_of "$msi" "KvIStreamFiler Class")")
  if verifies "$flipped"; then fail "$package with a flipped byte verifies"
  else pass "$package with a flipped byte fails verification"; fi

  extracted=$work/extracted/${package%.msi}
  mkdir -p "$extracted"
  msiextract -C "$extracted" "$msi" >/dev/null
  while IFS= read -r -d '' file; do
    relative=${file#"$extracted"/}
    case "$(basename "$file")" in
      Orvane.dll | kvdump.exe) expect_verified "$package: $relative" "$file" ;;
      *.dll) expect_unsigned "$package: $relative (the toolchain's)" "$file" ;;
    esac
  done < <(find "$extracted" -type f \( -name '*.dll' -o -name '*.exe' \) -print0 | sort -z)
  # The runtime DLLs are those of the unsigned build's stage.
  case "$package" in
    "$x86") stages=("${trees[0]}/packaging/stage-x86") ;;
    "$earlier") stages=("${trees[1]}/packaging/stage-x86") ;;
    "$x64") stages=("${trees[2]}/packaging/stage-x64" "${trees[2]}/packaging/stage-x86") ;;
  esac
  for stage in "${stages[@]}"; do
    for dll in "$stage"/bin/lib*.dll; do
      if find "$extracted" -type f -name "$(basename "$dll")" -exec cmp -s "$dll" {} \; -print |
         grep -q .; then
        pass "$package: $(basename "$dll") as the unsigned build stages it"
      else
        fail "$package: no $(basename "$dll") equal to $dll"
      fi
    done
  done
  if "$python" "$here/msi_file_table.py" "$msi" "$extracted" >"$work/file-table.log" 2>&1; then
    pass "$package: the File table describes the signed files ($(tail -1 "$work/file-table.log"))"
  else
    fail "$package: the File table:"
    cat "$work/file-table.log"
  fi

  # The signed Orvane.dll and kvdump.exe of each library folder: the debug archive holds the
  # PDB that each names, under its GUID and age, and the DLL's exports resolve through it.
  while IFS= read -r -d '' dll; do
    folder=$work/pdb/${package%.msi}-$(echo "${dll#"$extracted"/}" | md5sum | cut -c1-8)
    mkdir -p "$folder"
    programs=()
    for image in "$dll" "$(dirname "$dll")/kvdump.exe"; do
      [ -f "$image" ] || continue
      name=$(basename "$image")
      cp "$image" "$folder/"
      pdb=${name%.*}.pdb
      key=$("$readobj" --coff-debug-directory "$image" |
            awk '/PDBGUID:/ { g = $2 } /PDBAge:/ { a = $2 } END { gsub(/[{}-]/, "", g); printf "%s%X", g, a }')
      if [ -f "$work/debug/$pdb/$key/$pdb" ]; then
        cp "$work/debug/$pdb/$key/$pdb" "$folder/"
      else
        fail "$package: ${image#"$extracted"/} names $pdb $key, which the debug archive lacks"
      fi
      if [ "$name" = kvdump.exe ]; then programs=(--program "$folder/kvdump.exe"); fi
    done
    if bash "$here/pdb_test.sh" "$llvm_version" "${programs[@]}" "$folder" >"$work/pdb.log" 2>&1; then
      pass "$package: the signed ${dll#"$extracted"/}${programs:+ and kvdump.exe} find their PDBs in $debug"
    else
      fail "$package: the PDBs of the signed ${dll#"$extracted"/}:"
      cat "$work/pdb.log"
    fi
  done < <(find "$extracted" -type f -name Orvane.dll -print0 | sort -z)
done

# A flipped byte in a signed library (in its registry script, inside the signed image).
dll=$(find "$work/extracted/${x86%.msi}" -type f -name Orvane.dll | head -1)
flipped=$(flip_byte "$dll" "$(offset_of "$dll" "Orvane.KvIStreamFiler.1")")
if verifies "$flipped"; then fail "Orvane.dll with a flipped byte verifies"
else pass "Orvane.dll with a flipped byte fails verification"; fi

# --- The x64 package under Wine: installed, its libraries verify and serve both bitnesses.
echo "== $x64 under Wine"
if bash "$here/msi_test.sh" "$msi_config" signed "$release/$x64" "$ca/root.pem" \
     >"$work/msi-signed.log" 2>&1; then
  grep -E '^(PASS|NOTE)' "$work/msi-signed.log"
  pass "the signed x64 package installed under Wine"
else
  grep -E '^(PASS|FAIL|NOTE)' "$work/msi-signed.log" || tail -30 "$work/msi-signed.log"
  fail "the signed x64 package under Wine"
fi

if [ "$failures" -eq 0 ]; then
  echo "== all checks passed"
  rm -rf "$ca"
  exit 0
fi
echo "== $failures checks failed (files in $work)"
rm -rf "$ca"
exit 1
