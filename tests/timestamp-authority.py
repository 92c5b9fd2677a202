#!/usr/bin/python3
# SPDX-License-Identifier: MIT
# An RFC 3161 time-stamping authority for the tests, on 127.0.0.1 alone:
# openssl makes its throwaway root and time-stamping certificates in
# FOLDER, and `openssl ts -reply` answers each request, as an authority's
# server does over HTTP.  It writes its address to FOLDER/url once it
# listens, the root the time stamps chain to to FOLDER/root.pem, and
# serves until its standard input closes.
#
#   timestamp-authority.py FOLDER OPENSSL

import http.server
import os
import pathlib
import subprocess
import sys
import tempfile
import threading

folder, openssl = pathlib.Path(sys.argv[1]), sys.argv[2]
folder.mkdir(parents=True, exist_ok=True)

CONFIG = """
[req]
distinguished_name = name
[name]
[root]
basicConstraints = critical, CA:true
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[signer]
basicConstraints = critical, CA:false
keyUsage = critical, digitalSignature
extendedKeyUsage = critical, timeStamping
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[tsa]
default_tsa = authority
[authority]
dir = %(folder)s
serial = $dir/serial
signer_cert = $dir/signer.pem
certs = $dir/root.pem
signer_key = $dir/signer-key.pem
signer_digest = sha256
default_policy = 1.2.3.4.1
digests = sha256, sha384, sha512
accuracy = secs:1
ess_cert_id_chain = no
ess_cert_id_alg = sha256
"""
config = folder / "openssl.cnf"
config.write_text(CONFIG % {"folder": folder})
(folder / "serial").write_text("01\n")


def run(*arguments):
    subprocess.run([openssl, *arguments], check=True, capture_output=True, stdin=subprocess.DEVNULL)


run("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=ten-program test TSA root",
    "-config", config, "-extensions", "root", "-keyout", folder / "root-key.pem", "-out", folder / "root.pem")
run("req", "-new", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=ten-program test TSA", "-config", config,
    "-keyout", folder / "signer-key.pem", "-out", folder / "signer.csr")
run("x509", "-req", "-days", "2", "-in", folder / "signer.csr", "-CA", folder / "root.pem",
    "-CAkey", folder / "root-key.pem", "-set_serial", "2", "-extfile", config, "-extensions", "signer",
    "-out", folder / "signer.pem")
lock = threading.Lock()


class Authority(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        query = self.rfile.read(int(self.headers.get("Content-Length", 0)))
        with lock, tempfile.TemporaryDirectory(dir=folder) as scratch:
            request, reply = os.path.join(scratch, "request.tsq"), os.path.join(scratch, "reply.tsr")
            with open(request, "wb") as out:
                out.write(query)
            done = subprocess.run([openssl, "ts", "-reply", "-config", config, "-queryfile", request,
                                   "-out", reply], capture_output=True, stdin=subprocess.DEVNULL)
            answer = open(reply, "rb").read() if done.returncode == 0 else b""
        if not answer:
            self.send_error(500, "openssl ts -reply failed: %s" % done.stderr.decode(errors="replace").strip())
            return
        self.send_response(200)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Content-Length", str(len(answer)))
        self.end_headers()
        self.wfile.write(answer)

    def log_message(self, form, *arguments):
        sys.stderr.write("timestamp-authority: %s\n" % (form % arguments))


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Authority)
# Whole or not there, however soon the caller reads it.
(folder / "url.new").write_text("http://127.0.0.1:%d/\n" % server.server_address[1])
os.rename(folder / "url.new", folder / "url")
threading.Thread(target=server.serve_forever, daemon=True).start()
sys.stdin.read()
server.shutdown()
