#!/usr/bin/env bash
# package.sh OUT [--models DIR] [--sign KEY CERT [--development]]: lays out a
# sealed service package in OUT (which must not exist): the three programs of
# the build with the role files the build wrote beside them, the modules
# that they open beside themselves (libvurn-vision.so for the camera,
# libvurn-popups.so for the popups and message boxes),
# resources/MODEL_LICENSES.md, the two face models only when --models DIR
# holds them, and service-package.json last (every file with its SHA-256 and
# size, database schema 6). Without --sign it is a development package (development,
# installation contract 0, no signer). With --sign it is a production
# package (installation contract 1, `signer_sha256` the SHA-256 of CERT's
# DER) with its catalog service-package.cat: a DER CMS signed data, signed
# with KEY and CERT over SHA-256, whose content lists the manifest and every
# file, a line each: the SHA-256 in upper-case hexadecimal, a space, the
# name. --development with --sign keeps it a development package that
# declares its signer, whose catalog is verified like a production one.
#
#   bash scripts/package.sh /tmp/vurn-package
#   bash scripts/package.sh /tmp/vurn-signed --sign signer.key signer.pem
#
# BUILD_DIR chooses the build (default build/release, configured Release);
# PROGRAMS=DIR takes vurn, vurn-service and vurn-desktop with their role
# files and the modules from DIR and builds nothing. The programs and
# the modules are copied without their debugging information; each role file keeps the build's identity and
# names the digest of the copy.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
usage() { echo "usage: package.sh OUT [--models DIR] [--sign KEY CERT [--development]]" >&2; exit 2; }
(($# >= 1)) || usage
out=$1; shift
models=
key=
cert=
development=
while (($#)); do
  case $1 in
    --models) (($# >= 2)) || usage; models=$2; shift 2 ;;
    --sign) (($# >= 3)) || usage; key=$2; cert=$3; shift 3 ;;
    --development) development=1; shift ;;
    *) usage ;;
  esac
done
signer=
[[ -z $development || -n $key ]] || usage
if [[ -n $key ]]; then
  [[ -f $key && -f $cert ]] || { echo "package.sh: the signing key or certificate is missing" >&2; exit 1; }
  signer=$(openssl x509 -in "$cert" -outform DER | sha256sum | cut -d' ' -f1)
  [[ ${#signer} == 64 ]] || { echo "package.sh: $cert holds no certificate" >&2; exit 1; }
fi
if [[ -e $out || -L $out ]]; then
  echo "package.sh: $out exists; choose a new folder" >&2
  exit 1
fi
if [[ -n $models ]]; then
  for m in face_detection_yunet_2023mar.onnx face_recognition_sface_2021dec.onnx; do
    [[ -f $models/$m ]] || { echo "package.sh: $models/$m is missing" >&2; exit 1; }
  done
fi

programs=${PROGRAMS:-}
if [[ -z $programs ]]; then
  build=${BUILD_DIR:-$root/build/release}
  extra=()
  [[ -f $build/CMakeCache.txt ]] || extra=(-DCMAKE_BUILD_TYPE=Release)
  BUILD_TARGETS="vurn vurn-service vurn-desktop" bash "$root/scripts/build.sh" "$build" "${extra[@]}" >/dev/null
  programs=$build/apps
fi
for p in vurn vurn-service vurn-desktop; do
  [[ -x $programs/$p && -f $programs/$p.runtime.json ]] || { echo "package.sh: $programs/$p or its role file is missing" >&2; exit 1; }
done
modules=(libvurn-vision.so libvurn-popups.so)
for m in "${modules[@]}"; do
  [[ -f $programs/$m ]] || { echo "package.sh: $programs/$m is missing" >&2; exit 1; }
done

stage=$(mktemp -d "$(dirname "$out")/.package-XXXXXX")
trap 'rm -rf "$stage"' EXIT
chmod 700 "$stage"
mkdir -m 700 "$stage/resources"
for p in vurn vurn-service vurn-desktop; do
  objcopy --strip-debug "$programs/$p" "$stage/$p" 2>/dev/null || cp "$programs/$p" "$stage/$p"
  chmod 700 "$stage/$p"
done
for m in "${modules[@]}"; do
  objcopy --strip-debug "$programs/$m" "$stage/$m" 2>/dev/null || cp "$programs/$m" "$stage/$m"
  chmod 600 "$stage/$m"
done
if [[ -n $models ]]; then
  shipped="This package ships face_detection_yunet_2023mar.onnx and face_recognition_sface_2021dec.onnx
in resources/models, unchanged from the folder they were packaged from; each
stays under the licence of its source."
else
  shipped="This package does not ship the face models; camera presence stays unavailable
until resources/models holds face_detection_yunet_2023mar.onnx and
face_recognition_sface_2021dec.onnx."
fi
printf '# Face models\n\n%s\n' "$shipped" >"$stage/resources/MODEL_LICENSES.md"
if [[ -n $models ]]; then
  mkdir -m 700 "$stage/resources/models"
  for m in face_detection_yunet_2023mar.onnx face_recognition_sface_2021dec.onnx; do
    cp "$models/$m" "$stage/resources/models/$m"
  done
fi

python3 - "$stage" "$programs" "$signer" "$development" <<'PY'
import hashlib, json, os, sys
stage, programs, signer = sys.argv[1], sys.argv[2], sys.argv[3]
development = not signer or sys.argv[4] == "1"

def digest(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(65536), b""):
            h.update(block)
    return h.hexdigest()

identity = None
for p in ("vurn", "vurn-service", "vurn-desktop"):
    with open(os.path.join(programs, p + ".runtime.json")) as f:
        role = json.load(f)
    if p == "vurn-service":
        identity = role["identity"]
    text = json.dumps({"schema": 1, "sha256": digest(os.path.join(stage, p)), "identity": role["identity"]},
                      separators=(",", ":"))
    with open(os.path.join(stage, p + ".runtime.json"), "w") as f:
        f.write(text + "\n")

files = {}
for base, _, names in os.walk(stage):
    for name in names:
        path = os.path.join(base, name)
        os.chmod(path, 0o700 if os.access(path, os.X_OK) else 0o600)
        rel = os.path.relpath(path, stage)
        files[rel] = {"sha256": digest(path), "bytes": os.path.getsize(path)}
manifest = {
    "schema": 1,
    "layout": "linux-user-session-service",
    "contract": 1,
    "installation_contract": 0 if development else 1,
    "identifier": "com.telvaro.vurn.release",
    "client_identifier": "com.telvaro.vurn.release.client",
    "version": identity["package_version"],
    "build_id": identity["build_id"],
    "development": development,
    "service": "vurn-service",
    "cli": "vurn",
    "client": "vurn-desktop",
    "resources": "resources",
    "identity": {"name": "Telvaro.VURN", "publisher": "CN=Telvaro", "version": "0.1.0.4",
                 "application_id": "VurnDesktop", "executable": "vurn-service"},
    "supported_database_schemas": [6],
    "files": dict(sorted(files.items(), key=lambda kv: kv[0].encode())),
}
if signer:
    keys = list(manifest)
    manifest = {k: manifest[k] for k in keys[:keys.index("development") + 1]} | {"signer_sha256": signer} | \
               {k: manifest[k] for k in keys[keys.index("development") + 1:]}
with open(os.path.join(stage, "service-package.json"), "w") as f:
    f.write(json.dumps(manifest, indent=2, ensure_ascii=False) + "\n")
os.chmod(os.path.join(stage, "service-package.json"), 0o600)
if signer:
    with open(os.path.join(stage, "catalog.txt"), "w") as f:
        for rel in ["service-package.json"] + list(manifest["files"]):
            f.write(digest(os.path.join(stage, rel)).upper() + " " + rel + "\n")
PY
if [[ -n $signer ]]; then
  openssl cms -sign -binary -nodetach -outform DER -md sha256 -signer "$cert" -inkey "$key" \
    -in "$stage/catalog.txt" -out "$stage/service-package.cat" ||
    { echo "package.sh: cannot sign the catalog" >&2; exit 1; }
  rm "$stage/catalog.txt"
  chmod 600 "$stage/service-package.cat"
fi
mv -T --no-clobber "$stage" "$out"
[[ -d $out && ! -e $stage ]] || { echo "package.sh: $out appeared meanwhile; nothing was replaced" >&2; exit 1; }
trap - EXIT
echo "$out"
