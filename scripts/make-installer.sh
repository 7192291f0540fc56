#!/usr/bin/env bash
# Builds the signed application bundle and the installer bundle that carries it, under
# build/bundles/ ("Quorvel.app" and "Install Quorvel.app").
#
#   scripts/make-installer.sh [--key <OpenPGP key id>] [--gnupg-home <folder>] [--app-executable <file>]
#
# --key signs with a key of your keyring (GNUPGHOME or --gnupg-home). Without it a throwaway key is
# made in build/bundles/throwaway-gnupg and named on the output. The public key is compiled into
# the installer; no private key is kept in the repository. --app-executable takes the application
# executable from elsewhere instead of building the target "quorvel".
set -euo pipefail
cd "$(dirname "$0")/.."

key=""
gnupg_home="${GNUPGHOME:-$HOME/.gnupg}"
app_executable=""
while [ $# -gt 0 ]; do
  case "$1" in
    --key) key="$2"; shift 2 ;;
    --gnupg-home) gnupg_home="$2"; shift 2 ;;
    --app-executable) app_executable="$2"; shift 2 ;;
    *) echo "make-installer.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done

umask 022
build_dir="${QUORVEL_BUILD_DIR:-build}"
out="$(pwd)/$build_dir/bundles"
rm -rf "$out/Quorvel.app" "$out/Install Quorvel.app"
mkdir -p "$out"

gpg_run() {
  gpg --homedir "$gnupg_home" --batch --quiet "$@"
}

if [ -z "$key" ]; then
  gnupg_home="$out/throwaway-gnupg"
  rm -rf "$gnupg_home"
  mkdir -m 700 "$gnupg_home"
  key="Quorvel Throwaway Signing <throwaway@quorvel.invalid>"
  gpg_run --pinentry-mode loopback --passphrase '' --quick-gen-key "$key" ed25519 sign never
  fingerprint="$(gpg_run --with-colons --fingerprint "$key" | awk -F: '/^fpr:/ { print $10; exit }')"
  echo "Signing with a throwaway key, $fingerprint (\"$key\"), kept in $gnupg_home"
  trap 'gpgconf --homedir "$gnupg_home" --kill gpg-agent 2>/dev/null || true' EXIT
fi

public_key="$out/signing-key.gpg"
gpg_run --export "$key" > "$public_key"
if [ ! -s "$public_key" ]; then
  echo "make-installer.sh: no public key for \"$key\" in $gnupg_home" >&2
  exit 1
fi

cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE="${CMAKE_BUILD_TYPE:-RelWithDebInfo}" \
  -DQUORVEL_INSTALLER_TRUSTED_KEY="$public_key" >/dev/null
targets=(quorvel-installer quorvel-bundle-manifest)
if [ -z "$app_executable" ]; then
  if ! ninja -C "$build_dir" -t query quorvel >/dev/null 2>&1; then
    echo "make-installer.sh: this tree has no application target \"quorvel\" yet; pass --app-executable" >&2
    exit 1
  fi
  targets+=(quorvel)
  app_executable="$build_dir/quorvel"
fi
cmake --build "$build_dir" --target "${targets[@]}"
manifest_tool="$build_dir/installer/quorvel-bundle-manifest"
version="$(sed -n 's/^project(Quorvel VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)"

# The icon the program carries as a resource, the same bytes.
icon_source="ui/shell/resources/quorvel.svg"

sign_bundle() {
  local bundle="$1"
  rm -rf "$bundle/signature"
  "$manifest_tool" "$bundle" > "$out/manifest.tmp"
  mkdir "$bundle/signature"
  mv "$out/manifest.tmp" "$bundle/signature/manifest"
  gpg_run --local-user "$key" --output "$bundle/signature/manifest.sig" --detach-sign "$bundle/signature/manifest"
}

# The application bundle.
app="$out/Quorvel.app"
mkdir -p "$app/bin" "$app/share/applications"
install -m 755 "$app_executable" "$app/bin/quorvel"
install -m 644 "$icon_source" "$app/share/quorvel.svg"
cat > "$app/bundle.json" <<JSON
{"identifier": "com.elbrin.Quorvel", "name": "Quorvel", "version": "$version", "executable": "quorvel", "icon": "share/quorvel.svg"}
JSON
cat > "$app/share/applications/com.elbrin.Quorvel.desktop" <<'DESKTOP'
[Desktop Entry]
Type=Application
Name=Quorvel
Exec=quorvel
Icon=quorvel
Terminal=false
Categories=Office;
DESKTOP
sign_bundle "$app"

# The installer bundle, carrying the application bundle.
installer="$out/Install Quorvel.app"
mkdir -p "$installer/bin" "$installer/resources" "$installer/share"
install -m 755 "$build_dir/installer/quorvel-installer" "$installer/bin/quorvel-installer"
install -m 644 "$icon_source" "$installer/share/quorvel.svg"
cat > "$installer/bundle.json" <<JSON
{"identifier": "com.elbrin.QuorvelInstaller", "name": "Install Quorvel", "version": "$version", "executable": "quorvel-installer", "icon": "share/quorvel.svg"}
JSON
cp -a --no-preserve=xattr "$app" "$installer/resources/Quorvel.app"
sign_bundle "$installer"

echo "Built $app"
echo "Built $installer"
echo "Start the installer with: \"$installer/bin/quorvel-installer\""
