#!/usr/bin/env python3
"""Local servers for the notification tests, on 127.0.0.1 only.

  servers.py smtp DIR [PORT]
                        SMTP sink with STARTTLS (self-signed certificate for 127.0.0.1, written to
                        DIR/cert.pem) and required login user "lab" / password "s3cret-pw"; every
                        mail goes to DIR/mail-<n>.eml
  servers.py http DIR   HTTP receiver; every POST goes to DIR/post-<n>.json with its headers in
                        DIR/post-<n>.headers; answers 200
  servers.py hang DIR   accepts connections and never answers (a server that hangs); they close
                        when it ends
Prints "READY <port>" when listening; runs until stdin closes."""
import os
import ssl
import subprocess
import sys
import threading

kind, out = sys.argv[1], sys.argv[2]
count = 0
lock = threading.Lock()


def next_name(prefix):
    global count
    with lock:
        count += 1
        return os.path.join(out, f"{prefix}-{count}")


def wait_for_stdin():
    sys.stdin.read()


if kind == "smtp":
    from aiosmtpd.controller import Controller
    from aiosmtpd.smtp import AuthResult, LoginPassword

    cert, key = os.path.join(out, "cert.pem"), os.path.join(out, "key.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj",
                    "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", key, "-out", cert],
                   check=True, capture_output=True)
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(cert, key)

    class Handler:
        async def handle_DATA(self, server, session, envelope):
            name = next_name("mail")
            with open(name + ".tmp", "wb") as f:
                f.write(envelope.content)
            os.rename(name + ".tmp", name + ".eml")
            return "250 OK"

    def authenticator(server, session, envelope, mechanism, auth_data):
        ok = isinstance(auth_data, LoginPassword) and auth_data.login == b"lab" and auth_data.password == b"s3cret-pw"
        return AuthResult(success=ok, handled=False)

    import socket
    probe = socket.socket()
    probe.bind(("127.0.0.1", int(sys.argv[3]) if len(sys.argv) > 3 else 0))
    port = probe.getsockname()[1]
    probe.close()
    controller = Controller(Handler(), hostname="127.0.0.1", port=port, tls_context=context, require_starttls=True,
                            auth_required=True, authenticator=authenticator, auth_require_tls=True)
    controller.start()
    print(f"READY {port}", flush=True)
    wait_for_stdin()
    controller.stop()
elif kind == "hang":
    import socket
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    held = []

    def accept():
        while True:
            try:
                held.append(listener.accept()[0])
            except OSError:
                return

    threading.Thread(target=accept, daemon=True).start()
    print(f"READY {listener.getsockname()[1]}", flush=True)
    wait_for_stdin()
    for c in held:
        c.close()
    listener.close()
else:
    from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

    class Receiver(BaseHTTPRequestHandler):
        def do_POST(self):
            body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
            name = next_name("post")
            with open(name + ".headers", "w") as f:
                f.write(str(self.headers))
            with open(name + ".tmp", "wb") as f:
                f.write(body)
            os.rename(name + ".tmp", name + ".json")
            self.send_response(200)
            self.end_headers()

        def log_message(self, *args):
            pass

    server = ThreadingHTTPServer(("127.0.0.1", 0), Receiver)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print(f"READY {server.server_address[1]}", flush=True)
    wait_for_stdin()
    server.shutdown()
