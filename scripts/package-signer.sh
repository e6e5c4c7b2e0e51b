# Sourced by the package demonstrations: `make_signer DIR` makes a test
# authority (DIR/ca.pem, DIR/ca.key) and a code-signing leaf it issued
# (DIR/signer.pem, DIR/signer.key), valid for two days.
make_signer() {
  mkdir -p "$1"
  (cd "$1" &&
    printf 'basicConstraints=CA:FALSE\nkeyUsage=digitalSignature\nextendedKeyUsage=codeSigning\n' >leaf.ext &&
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ca.key -out ca.pem \
      -subj /CN=VURN-Demo-CA -days 2 -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign &&
    openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout signer.key -out signer.csr \
      -subj /CN=VURN-Demo-Signer &&
    openssl x509 -req -in signer.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile leaf.ext \
      -out signer.pem) >/dev/null 2>&1
}
