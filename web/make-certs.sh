#!/bin/sh
# Makes a local certificate authority and a server certificate for localhost,
# 127.0.0.1 and ::1, signed by it, for the development player host. With a second
# argument, also makes an NSS database under that HOME that trusts the CA, which is
# how Chromium running as that user is told to trust it. Certificate checks stay on.
#
#   web/make-certs.sh OUT_DIR [HOME_DIR]
#
# OUT_DIR receives ca.pem, ca.key, server.pem, server.key. Existing files are kept
# (delete the folder to start over), so repeated runs reuse one CA.
set -eu

if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  echo "usage: $0 OUT_DIR [HOME_DIR]" >&2
  exit 2
fi
out=$1
home=${2-}
for tool in openssl; do
  command -v "$tool" >/dev/null || { echo "$0: $tool is missing (Debian: openssl)" >&2; exit 1; }
done

mkdir -p -- "$out"
umask 077

if [ ! -s "$out/ca.pem" ] || [ ! -s "$out/ca.key" ]; then
  openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 365 \
    -subj "/CN=ZARV TV local development CA" \
    -addext "basicConstraints=critical,CA:TRUE,pathlen:0" \
    -addext "keyUsage=critical,keyCertSign,cRLSign" \
    -keyout "$out/ca.key" -out "$out/ca.pem" 2>/dev/null
  rm -f -- "$out/server.pem" "$out/server.key"
fi

if [ ! -s "$out/server.pem" ] || [ ! -s "$out/server.key" ]; then
  ext="$out/server.ext"
  cat > "$ext" <<EXT
basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature,keyEncipherment
extendedKeyUsage=serverAuth
subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1
EXT
  openssl req -newkey rsa:2048 -nodes -sha256 -subj "/CN=localhost" \
    -keyout "$out/server.key" -out "$out/server.csr" 2>/dev/null
  openssl x509 -req -in "$out/server.csr" -CA "$out/ca.pem" -CAkey "$out/ca.key" \
    -CAcreateserial -days 365 -sha256 -extfile "$ext" -out "$out/server.pem" 2>/dev/null
  rm -f -- "$out/server.csr" "$ext" "$out/ca.srl"
fi

if [ -n "$home" ]; then
  command -v certutil >/dev/null || { echo "$0: certutil is missing (Debian: libnss3-tools)" >&2; exit 1; }
  db="$home/.pki/nssdb"
  mkdir -p -- "$db"
  if [ ! -f "$db/cert9.db" ]; then
    certutil -d "sql:$db" -N --empty-password
  fi
  certutil -d "sql:$db" -D -n "ZARV TV local CA" >/dev/null 2>&1 || true
  certutil -d "sql:$db" -A -t "C,," -n "ZARV TV local CA" -i "$out/ca.pem"
fi
echo "certificates in $out${home:+, trusted in $home/.pki/nssdb}"
