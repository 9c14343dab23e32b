#!/bin/sh
# Runs a command that trusts only a test certificate authority:
#
#     with-test-authority.sh FOLDER COMMAND [ARGUMENT...]
#
# FOLDER holds ca-certificates.crt with the test authority's certificate. In a mount
# namespace of its own, FOLDER is bound over /etc/ssl/certs, where libcurl (GnuTLS) and
# OpenSSL look for the authorities they trust; the machine itself is not touched, and the
# binding ends with the command. Making a mount namespace needs root: anyone else gets
# exit status 125 and a message saying so.
set -eu

if [ $# -lt 2 ]; then
    echo "usage: $0 FOLDER COMMAND [ARGUMENT...]" >&2
    exit 125
fi

if [ "$(id -u)" -ne 0 ]; then
    echo "$0: must run as root: a mount namespace (unshare -m) is needed to bind the test" \
         "authority over the system's trusted certificates, and only root may make one" >&2
    exit 125
fi

if [ ! -f "$1/ca-certificates.crt" ]; then
    echo "$0: $1/ca-certificates.crt is missing" >&2
    exit 125
fi

exec unshare --mount --propagation private -- \
    sh -c 'mount --bind "$1" /etc/ssl/certs && shift && exec "$@"' sh "$@"
