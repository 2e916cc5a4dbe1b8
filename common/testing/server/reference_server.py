#!/usr/bin/env python3
"""A local stand-in for the Dovuzor server, for the client's tests.

    reference_server.py start --state DIR   start in the background, return once it answers
    reference_server.py stop --state DIR    stop the one started with that folder
    reference_server.py run --state DIR     run in the foreground (Ctrl-C stops it)

The server makes fresh certificates in DIR/certs, listens on loopback ports
the system picks and writes DIR/endpoint.json: the URL of every listener, the
control URL, the certificate files and the default credentials.

Listeners (all on loopback):
    main        https on 127.0.0.1, certificate "server" (issued by the test CA)
    alt         https on 127.0.0.2, same certificate: another host for redirects
    ipv6        https on ::1 when the machine has IPv6
    plain       http on 127.0.0.1
    wronghost   https, certificate for wrong-host.invalid only
    selfsigned  https, a self-signed certificate for the loopback addresses
    privateca   https, issued by a second CA that nobody trusts by default
    expired     https, issued by the test CA, expired in 2020
    standard    https on port 443 of a loopback address chosen per run (127.x.y.z),
                when the port can be bound; certificate "server" covers it too

Control (plain http, JSON bodies and answers):
    GET  /control/ping
    POST /control/reset         forget scripts, requests and state changes
    POST /control/answers       one scripted answer or a list of them (below)
    GET  /control/requests      {"requests": [...]} in arrival order
    POST /control/wait          {"count": N, "timeout_ms": T[, "path": P]}: waits until N
                                requests (to P) were recorded; {"ok": bool, "count": n}
    GET  /control/state         the service state (tokens issued, devices, audit events...)
    POST /control/state         replaces the top-level members given
    POST /control/certificate   {"listener": L, "profile": P}: new connections to L get P
    GET  /control/connections   {"connections": [...]}: TLS handshakes that failed
    GET  /control/info          the contents of endpoint.json
    POST /control/catalogue     {"name": "demo", "executable": PATH} or {"name": "bulk",
                                "count": N}: entitle a ready-made set of packages (catalogue.py)
    POST /control/shutdown

    reference_server.py catalogue --state DIR demo --executable PATH [--share DIR] [--packages ID,ID]
    reference_server.py catalogue --state DIR bulk --count N
                                do the same for the server started with that folder

A scripted answer is an object; a request takes the first unused one that matches:
    "method", "path" (exact), "path_prefix", "listener", "query" ({name: value}): match
    "times"     how often it answers (default 1; 0 for every time)
    "skip"      how many matching requests it lets pass to the default answer first
    "status", "headers" ({name: value} or [[name, value]...]), "body" (text),
    "json" (any JSON value, sent compact), "body_base64", "redirect" (a Location,
    status 302 unless given)
    "form_inputs" N with "form_action" URL: a page that submits a form of N fields
    (f0=v0&f1=v1...) to the URL by itself
    "default"   true: take the default answer and put the given fields over it
    "delay_ms"  wait before answering; "close": true drops the connection unanswered
    "interim"   [status...]: interim answers (1xx) sent as soon as the request is read,
                before the delay and the answer (or the dropped connection)
    "sign"      true: add a Content-Signature made with the signing key;
    "algorithm", "signature" (hex) or "signature_header" override its parts
    "chunked"   true: the body goes out in chunks (Transfer-Encoding: chunked)
    "cut_after" N: only the first N bytes of the body are sent, then the connection
                is closed: a body cut short of its Content-Length, or with "chunked"
                a chunked stream without its last chunk
"""

import argparse
import base64
import http.client
import http.cookies
import http.server
import json
import os
import select
import signal
import socket
import socketserver
import ssl
import subprocess
import sys
import threading
import time
import traceback
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import catalogue  # noqa: E402
import certificates  # noqa: E402
import service  # noqa: E402

ENDPOINT_FILE = "endpoint.json"
HTTPS_PORT = 443
MAX_BODY_BYTES = 64 * 1024 * 1024
MAX_DELAY_MS = 120000
MAX_WAIT_MS = 120000
SOCKET_TIMEOUT_S = 60

LISTENERS = (
    # name, host, TLS certificate profile or None for plain http
    ("main", "127.0.0.1", "server"),
    ("alt", "127.0.0.2", "server"),
    ("ipv6", "::1", "server"),
    ("plain", "127.0.0.1", None),
    ("wronghost", "127.0.0.1", "wrong-host"),
    ("selfsigned", "127.0.0.1", "self-signed"),
    ("privateca", "127.0.0.1", "private-ca"),
    ("expired", "127.0.0.1", "expired"),
)


def _free_standard_address():
    """A loopback address of its own whose https port is free, or None.

    Clients that drop the port of the server's URL reach the server only on
    443; a random 127.x.y.z keeps parallel runs apart there. Binding 443
    needs the right to use low ports, which the tests' root user has.
    """
    for _ in range(8):
        address = "127.%d.%d.%d" % tuple(1 + b % 254 for b in os.urandom(3))
        probe = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        try:
            probe.bind((address, HTTPS_PORT))
            return address
        except OSError:
            continue
        finally:
            probe.close()
    return None


class Exchange:
    """One request as the handlers and the record see it."""

    def __init__(self, listener, scheme, method, target, headers, body):
        self.listener = listener
        self.scheme = scheme
        self.method = method
        self.target = target
        split = urllib.parse.urlsplit(target)
        self.path = split.path
        self.query = split.query
        self.params = urllib.parse.parse_qsl(split.query, keep_blank_values=True)
        self.headers = headers
        self.body = body

    def header(self, name):
        for key, value in self.headers:
            if key.lower() == name.lower():
                return value
        return None

    def param(self, name):
        for key, value in self.params:
            if key == name:
                return value
        return None

    def form(self):
        text = self.body.decode("utf-8", errors="replace")
        fields = {}
        for key, value in urllib.parse.parse_qsl(text, keep_blank_values=True):
            fields.setdefault(key, value)
        return fields

    def cookie(self, name):
        jar = http.cookies.SimpleCookie()
        for key, value in self.headers:
            if key.lower() == "cookie":
                try:
                    jar.load(value)
                except http.cookies.CookieError:
                    pass
        return jar[name].value if name in jar else None

    def base_url(self):
        return "%s://%s" % (self.scheme, self.header("Host") or "")

    def record(self, seq):
        return {"seq": seq, "listener": self.listener, "scheme": self.scheme, "method": self.method,
                "target": self.target, "path": self.path, "query": self.query,
                "params": [list(p) for p in self.params], "headers": [list(h) for h in self.headers],
                "body": self.body.decode("utf-8", errors="replace")}


class Server:
    """The whole run: listeners, scripts, records and the default service."""

    def __init__(self, state_folder, idle_timeout, max_lifetime):
        self.folder = os.path.abspath(state_folder)
        self.idle_timeout = idle_timeout
        self.max_lifetime = max_lifetime
        self.standard_host = _free_standard_address()
        self.files = certificates.make_all(os.path.join(self.folder, "certs"),
                                           [self.standard_host] if self.standard_host else [])
        self.contexts = {}
        for profile, path in self.files["profiles"].items():
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(path, self.files["server_key"])
            self.contexts[profile] = context
        self.signer = service.Signer(*self.files["signing_numbers"])
        self.lock = threading.Condition()
        self.stopping = threading.Event()
        self.last_activity = time.monotonic()
        self.started = time.monotonic()
        self.scripts = []
        self.requests = []
        self.connections = []
        self.seq = 0
        self.listeners = {}
        self.profiles = {}
        self.servers = []
        self.log = open(os.path.join(self.folder, "server.log"), "a", encoding="utf-8", buffering=1)
        listeners = list(LISTENERS)
        if self.standard_host:
            listeners.append(("standard", self.standard_host, "server"))
        for name, host, profile in listeners:
            port = HTTPS_PORT if name == "standard" else 0
            server = self._listen(name, host, profile, ServiceHandler, port)
            if server is None:
                continue
            scheme = "https" if profile else "http"
            port = server.server_address[1]
            url = "%s://%s" % (scheme, "[%s]" % host if ":" in host else host)
            if port != HTTPS_PORT:
                url += ":%d" % port
            self.listeners[name] = {"scheme": scheme, "host": host, "port": port, "url": url,
                                    "certificate": profile}
        self.control = self._listen("control", "127.0.0.1", None, ControlHandler)
        with open(self.files["signing_cert"], encoding="ascii") as pem:
            signing_pem = pem.read()
        self.service = service.Service(signing_pem, {n: l["url"] for n, l in self.listeners.items()})
        self.reset()

    def _listen(self, name, host, profile, handler, port=0):
        family = socket.AF_INET6 if ":" in host else socket.AF_INET
        try:
            server = _HttpServer((host, port), handler, family, self, name)
        except OSError as error:
            if name in ("main", "control"):
                raise
            self.note("listener %s not available on %s: %s" % (name, host, error))
            return None
        self.servers.append(server)
        return server

    def note(self, text):
        self.log.write("%s.%03d %s\n" % (time.strftime("%H:%M:%S"), int(time.time() * 1000) % 1000, text))

    def context_for(self, listener):
        with self.lock:
            profile = self.profiles.get(listener)
        return self.contexts[profile] if profile else None

    def reset(self):
        with self.lock:
            self.scripts = []
            self.requests = []
            self.connections = []
            self.profiles = {name: info["certificate"] for name, info in self.listeners.items()}
            self.lock.notify_all()
        self.service.reset()

    def endpoint(self):
        main = self.listeners["main"]["url"]
        return {
            "pid": os.getpid(),
            "control": "http://127.0.0.1:%d" % self.control.server_address[1],
            "listeners": self.listeners,
            "files": {"ca": self.files["ca"], "private_ca": self.files["private_ca"],
                      "signing_cert": self.files["signing_cert"], "certificates": self.files["profiles"]},
            "defaults": {"client_id": service.DEFAULT_CLIENT_ID, "client_secret": service.DEFAULT_CLIENT_SECRET,
                         "auth_code": service.DEFAULT_CODE,
                         "activation_code": self.service.activation_code(main),
                         "access_token": service.DEFAULT_ACCESS_TOKEN,
                         "refresh_token": service.DEFAULT_REFRESH_TOKEN,
                         "session_token": service.DEFAULT_SESSION_TOKEN},
        }

    def serve(self, ready_fd=None):
        threads = [threading.Thread(target=s.serve_forever, kwargs={"poll_interval": 0.2}, daemon=True)
                   for s in self.servers]
        for thread in threads:
            thread.start()
        path = os.path.join(self.folder, ENDPOINT_FILE)
        with open(path + ".tmp", "w", encoding="utf-8") as out:
            json.dump(self.endpoint(), out, indent=2)
        os.replace(path + ".tmp", path)
        self.note("ready: " + json.dumps(self.listeners))
        if ready_fd is not None:
            os.write(ready_fd, b"ready\n")
            os.close(ready_fd)
        # Nobody may be left to stop us (a build folder wiped, a killed test
        # run), so the server also ends when idle, when too old, or when its
        # endpoint file is gone.
        while not self.stopping.wait(1.0):
            now = time.monotonic()
            if now - self.last_activity > self.idle_timeout:
                self.note("idle for %d s, stopping" % self.idle_timeout)
                break
            if now - self.started > self.max_lifetime:
                self.note("running for %d s, stopping" % self.max_lifetime)
                break
            if not os.path.exists(path):
                self.note("endpoint file removed, stopping")
                break
        # Each listener notices the request within its poll interval; ask all at once.
        stoppers = [threading.Thread(target=s.shutdown) for s in self.servers]
        for stopper in stoppers:
            stopper.start()
        for stopper in stoppers:
            stopper.join()
        for server in self.servers:
            server.server_close()
        if os.path.exists(path) and _read_endpoint(self.folder).get("pid") == os.getpid():
            os.remove(path)
        self.note("stopped")

    def touch(self):
        self.last_activity = time.monotonic()

    def take_script(self, exchange):
        with self.lock:
            for script in self.scripts:
                if script["_left"] != 0 and _matches(script, exchange):
                    if script["_skip"] > 0:
                        script["_skip"] -= 1
                        continue
                    if script["_left"] > 0:
                        script["_left"] -= 1
                    return script
        return None

    def add_record(self, exchange, reply, scripted):
        with self.lock:
            self.seq += 1
            record = exchange.record(self.seq)
            record["answer"] = {"status": reply.status if reply else None, "scripted": scripted}
            self.requests.append(record)
            self.lock.notify_all()

    def add_connection_failure(self, listener, address, error):
        with self.lock:
            self.connections.append({"listener": listener, "peer": address[0], "error": str(error)})
            self.lock.notify_all()


class _HttpServer(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    block_on_close = False

    def __init__(self, address, handler, family, owner, name):
        self.address_family = family
        self.owner = owner
        self.name = name
        super().__init__(address, handler)

    def get_request(self):
        connection, address = self.socket.accept()
        connection.settimeout(SOCKET_TIMEOUT_S)
        # An answer goes out as a header write and a body write; without this
        # the body waits for the client's delayed acknowledgement (~40 ms).
        connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        context = self.owner.context_for(self.name)
        if context is not None:
            # The handshake runs on the connection's own thread, so a client
            # that refuses the certificate never holds up the next one.
            connection = context.wrap_socket(connection, server_side=True, do_handshake_on_connect=False)
        return connection, address

    def handle_error(self, request, client_address):
        self.owner.note("connection from %s on %s ended: %s" % (client_address, self.name, sys.exc_info()[1]))


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "DovuzorReference/1.0"

    def handle(self):
        if isinstance(self.connection, ssl.SSLSocket):
            try:
                self.connection.do_handshake()
            except (ssl.SSLError, OSError) as error:
                self.server.owner.add_connection_failure(self.server.name, self.client_address, error)
                self.close_connection = True
                return
        super().handle()

    def finish(self):
        try:
            super().finish()
        except (ssl.SSLError, OSError):
            pass

    def log_message(self, format, *args):
        self.server.owner.note("%s %s" % (self.server.name, format % args))

    def read_body(self):
        if "chunked" in (self.headers.get("Transfer-Encoding") or "").lower():
            chunks = []
            total = 0
            while total <= MAX_BODY_BYTES:
                size = int(self.rfile.readline().split(b";")[0].strip() or b"0", 16)
                if size == 0:
                    for _ in range(100):
                        if self.rfile.readline() in (b"\r\n", b"\n", b""):
                            break
                    return b"".join(chunks)
                chunks.append(self.rfile.read(size))
                total += size
                self.rfile.readline()
            raise ValueError("request body larger than %d bytes" % MAX_BODY_BYTES)
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length > 0 else b""

    def send_reply(self, reply):
        chunked = getattr(reply, "chunked", False)
        cut_after = getattr(reply, "cut_after", None)
        self.send_response(reply.status)
        names = {name.lower() for name, _ in reply.headers}
        for name, value in reply.headers:
            self.send_header(name, value)
        if chunked:
            self.send_header("Transfer-Encoding", "chunked")
        elif "content-length" not in names and reply.status not in (204, 304) and reply.status >= 200:
            self.send_header("Content-Length", str(len(reply.body)))
        self.end_headers()
        if self.command == "HEAD" or reply.status in (204, 304):
            return
        body = reply.body if cut_after is None else reply.body[:cut_after]
        if chunked:
            for start in range(0, len(body), 1000):
                piece = body[start:start + 1000]
                self.wfile.write(b"%x\r\n" % len(piece) + piece + b"\r\n")
            if cut_after is None:
                self.wfile.write(b"0\r\n\r\n")
        elif isinstance(body, (bytes, bytearray)):
            self.wfile.write(body)
        else:
            # A body made as it is sent (updates.py's catalogue filler).
            for start in range(0, len(body), 65536):
                self.wfile.write(body[start:start + 65536])
        if cut_after is not None:
            self.wfile.flush()
            self.close_connection = True

    def do_GET(self):
        self.serve()

    do_POST = do_PUT = do_DELETE = do_HEAD = do_PATCH = do_OPTIONS = do_GET


class ServiceHandler(_Handler):
    def serve(self):
        owner = self.server.owner
        owner.touch()
        scheme = "https" if isinstance(self.connection, ssl.SSLSocket) else "http"
        exchange = Exchange(self.server.name, scheme, self.command, self.path,
                            list(self.headers.items()), self.read_body())
        script = owner.take_script(exchange)
        try:
            reply = self.scripted(script, exchange) if script else owner.service.answer(exchange)
        except Exception:
            # A fault of the server itself must show up in the test, not as a hang.
            owner.note(traceback.format_exc())
            reply = service.Reply(500, "reference server fault:\n" + traceback.format_exc(), "text/plain")
        owner.add_record(exchange, None if reply.close else reply, script is not None)
        for status in getattr(reply, "interim", []):
            self.send_response_only(status)
            self.end_headers()
        if reply.delay_ms > 0:
            owner.stopping.wait(min(reply.delay_ms, MAX_DELAY_MS) / 1000.0)
        if reply.close:
            self.close_connection = True
            return
        if reply.sign and reply.body:
            self.add_signature(reply, script or {})
        self.send_reply(reply)

    def scripted(self, script, exchange):
        owner = self.server.owner
        if script.get("default"):
            reply = owner.service.answer(exchange)
        else:
            reply = service.Reply(200)
            reply.sign = False
        if "status" in script:
            reply.status = int(script["status"])
        if "json" in script:
            reply.body = json.dumps(script["json"], separators=(",", ":")).encode("utf-8")
            reply.headers = [h for h in reply.headers if h[0].lower() != "content-type"]
            reply.headers.append(("Content-Type", "application/json"))
        if "body" in script:
            reply.body = script["body"].encode("utf-8")
        if "body_base64" in script:
            reply.body = base64.b64decode(script["body_base64"])
        if "form_inputs" in script:
            reply.body = service.form_page(int(script["form_inputs"]), script.get("form_action", "")).encode("utf-8")
            reply.headers = [h for h in reply.headers if h[0].lower() != "content-type"]
            reply.headers.append(("Content-Type", "text/html; charset=utf-8"))
        if "redirect" in script:
            reply.headers = [h for h in reply.headers if h[0].lower() != "location"]
            reply.headers.append(("Location", script["redirect"]))
            if "status" not in script:
                reply.status = 302
        headers = script.get("headers") or {}
        pairs = headers.items() if isinstance(headers, dict) else headers
        for name, value in pairs:
            reply.headers = [h for h in reply.headers if h[0].lower() != name.lower()]
            reply.headers.append((name, value))
        if "sign" in script:
            reply.sign = bool(script["sign"])
        reply.delay_ms = int(script.get("delay_ms", 0))
        reply.interim = [int(status) for status in script.get("interim", []) if 100 <= int(status) <= 199]
        reply.close = bool(script.get("close", False))
        reply.chunked = bool(script.get("chunked", False))
        if "cut_after" in script:
            reply.cut_after = int(script["cut_after"])
        return reply

    def add_signature(self, reply, script):
        owner = self.server.owner
        if "signature_header" in script:
            value = script["signature_header"]
        else:
            with owner.service.lock:
                algorithm = script.get("algorithm", owner.service.state["signature_algorithm"])
            signature = script.get("signature") or owner.signer.sign(reply.body, algorithm)
            value = "algorithm=%s; signature=%s" % (algorithm, signature)
        reply.headers.append(("Content-Signature", value))


class ControlHandler(_Handler):
    def serve(self):
        owner = self.server.owner
        owner.touch()
        body = self.read_body()
        try:
            request = json.loads(body) if body.strip() else {}
        except ValueError as error:
            self.send_reply(service.json_reply({"error": "bad JSON: %s" % error}, 400))
            return
        route = (self.command, urllib.parse.urlsplit(self.path).path)
        handler = {
            ("GET", "/control/ping"): lambda r: {"ok": True},
            ("POST", "/control/reset"): self.reset,
            ("POST", "/control/answers"): self.add_answers,
            ("GET", "/control/requests"): lambda r: {"requests": self.copy_of(owner.requests)},
            ("POST", "/control/wait"): self.wait,
            ("GET", "/control/state"): self.get_state,
            ("POST", "/control/state"): self.set_state,
            ("POST", "/control/certificate"): self.set_certificate,
            ("GET", "/control/connections"): lambda r: {"connections": self.copy_of(owner.connections)},
            ("GET", "/control/info"): lambda r: owner.endpoint(),
            ("POST", "/control/catalogue"): self.set_catalogue,
            ("POST", "/control/shutdown"): self.shutdown,
        }.get(route)
        if handler is None:
            self.send_reply(service.json_reply({"error": "no such control call"}, 404))
            return
        try:
            answer = handler(request)
        except (KeyError, TypeError, ValueError) as error:
            self.send_reply(service.json_reply({"error": "%s: %s" % (type(error).__name__, error)}, 400))
            return
        self.send_reply(service.json_reply(answer))

    def copy_of(self, items):
        with self.server.owner.lock:
            return list(items)

    def reset(self, request):
        self.server.owner.reset()
        return {"ok": True}

    def add_answers(self, request):
        answers = request if isinstance(request, list) else [request]
        for answer in answers:
            if not isinstance(answer, dict):
                raise ValueError("an answer must be an object")
            answer["_left"] = int(answer.get("times", 1)) or -1
            answer["_skip"] = int(answer.get("skip", 0))
        owner = self.server.owner
        with owner.lock:
            owner.scripts.extend(answers)
            return {"ok": True, "count": len(owner.scripts)}

    def wait(self, request):
        owner = self.server.owner
        wanted = int(request["count"])
        path = request.get("path")
        timeout = min(int(request.get("timeout_ms", 10000)), MAX_WAIT_MS) / 1000.0

        def count():
            return sum(1 for r in owner.requests if path is None or r["path"] == path)

        with owner.lock:
            ok = owner.lock.wait_for(lambda: count() >= wanted, timeout)
            return {"ok": bool(ok), "count": count()}

    def get_state(self, request):
        with self.server.owner.service.lock:
            return json.loads(json.dumps(self.server.owner.service.state))

    def set_state(self, request):
        if not isinstance(request, dict):
            raise ValueError("the state changes must be an object")
        self.server.owner.service.update(request)
        return {"ok": True}

    def set_catalogue(self, request):
        if not isinstance(request, dict):
            raise ValueError("the catalogue request must be an object")
        changes = catalogue.changes(request)
        self.server.owner.service.update(changes)
        return {"ok": True, "resources": len(changes["resources"])}

    def set_certificate(self, request):
        owner = self.server.owner
        listener, profile = request["listener"], request["profile"]
        if listener not in owner.listeners or owner.listeners[listener]["scheme"] != "https":
            raise ValueError("no https listener %s" % listener)
        if profile not in owner.contexts:
            raise ValueError("no certificate %s" % profile)
        with owner.lock:
            owner.profiles[listener] = profile
        return {"ok": True}

    def shutdown(self, request):
        self.server.owner.stopping.set()
        return {"ok": True}


def _matches(script, exchange):
    if "method" in script and script["method"].upper() != exchange.method:
        return False
    if "path" in script and script["path"] != exchange.path:
        return False
    if "path_prefix" in script and not exchange.path.startswith(script["path_prefix"]):
        return False
    if "listener" in script and script["listener"] != exchange.listener:
        return False
    for name, value in (script.get("query") or {}).items():
        if exchange.param(name) != value:
            return False
    return True


def _read_endpoint(folder):
    try:
        with open(os.path.join(folder, ENDPOINT_FILE), encoding="utf-8") as source:
            return json.load(source)
    except (OSError, ValueError):
        return {}


def _control(endpoint, path, timeout=5.0):
    control = urllib.parse.urlsplit(endpoint["control"])
    connection = http.client.HTTPConnection(control.hostname, control.port, timeout=timeout)
    try:
        connection.request("POST", path, body=b"{}", headers={"Content-Type": "application/json"})
        return connection.getresponse().status == 200
    finally:
        connection.close()


def post_catalogue(folder, request):
    """Sends a catalogue request to the server of that folder; the answer's JSON."""
    endpoint = _read_endpoint(folder)
    if not endpoint:
        raise OSError("no reference server runs with the folder %s" % folder)
    control = urllib.parse.urlsplit(endpoint["control"])
    connection = http.client.HTTPConnection(control.hostname, control.port, timeout=60)
    try:
        connection.request("POST", "/control/catalogue", body=json.dumps(request).encode("utf-8"),
                           headers={"Content-Type": "application/json"})
        reply = connection.getresponse()
        answer = json.loads(reply.read() or b"{}")
        if reply.status != 200:
            raise ValueError(answer.get("error", "status %d" % reply.status))
        return answer
    finally:
        connection.close()


def _alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        return True
    # The server is nobody's child once "start" has returned; until the
    # system reaps it, it lingers as a zombie, which has stopped all the same.
    try:
        with open("/proc/%d/stat" % pid, encoding="ascii", errors="replace") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] != "Z"
    except (OSError, IndexError):
        return True


def stop(folder, timeout=10.0):
    endpoint = _read_endpoint(folder)
    pid = endpoint.get("pid")
    if not pid:
        return True
    try:
        _control(endpoint, "/control/shutdown")
    except OSError:
        pass
    deadline = time.monotonic() + timeout
    while _alive(pid) and time.monotonic() < deadline:
        time.sleep(0.05)
    if _alive(pid):
        # The pid is the one this folder's server wrote about itself.
        os.kill(pid, signal.SIGTERM)
    try:
        os.remove(os.path.join(folder, ENDPOINT_FILE))
    except FileNotFoundError:
        pass
    return True


def start(folder, idle_timeout, max_lifetime, timeout=60.0):
    os.makedirs(folder, exist_ok=True)
    stop(folder)
    read_end, write_end = os.pipe()
    with open(os.path.join(folder, "server.out"), "ab") as output:
        child = subprocess.Popen(
            [sys.executable, os.path.abspath(__file__), "run", "--state", folder,
             "--idle-timeout", str(idle_timeout), "--max-lifetime", str(max_lifetime),
             "--ready-fd", str(write_end)],
            stdin=subprocess.DEVNULL, stdout=output, stderr=output, pass_fds=(write_end,),
            start_new_session=True)
    os.close(write_end)
    try:
        ready, _, _ = select.select([read_end], [], [], timeout)
        line = os.read(read_end, 64) if ready else b""
    finally:
        os.close(read_end)
    if line.startswith(b"ready"):
        endpoint = _read_endpoint(folder)
        print("reference server %d ready: %s" % (child.pid, os.path.join(folder, ENDPOINT_FILE)))
        for name, listener in endpoint["listeners"].items():
            print("  %-10s %s" % (name, listener["url"]))
        print("  %-10s %s" % ("control", endpoint["control"]))
        return 0
    if child.poll() is None:
        child.kill()
    sys.stderr.write("reference server did not start; see %s\n" % os.path.join(folder, "server.out"))
    with open(os.path.join(folder, "server.out"), "rb") as output:
        sys.stderr.write(output.read()[-4000:].decode("utf-8", errors="replace"))
    return 1


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("command", choices=("start", "stop", "run", "catalogue"))
    parser.add_argument("catalogue", nargs="?", choices=("demo", "bulk"), help="catalogue command: which set")
    parser.add_argument("--executable", help="demo catalogue: the program its entry points carry")
    parser.add_argument("--count", type=int, default=1000, help="bulk catalogue: number of packages")
    parser.add_argument("--share", help="demo catalogue: a folder to lay the packages' files out in")
    parser.add_argument("--packages", help="demo catalogue: the package ids to list, comma-separated")
    parser.add_argument("--state", required=True, help="folder for certificates, logs and endpoint.json")
    parser.add_argument("--idle-timeout", type=int, default=900, help="stop after this many idle seconds")
    parser.add_argument("--max-lifetime", type=int, default=4 * 3600, help="stop after this many seconds")
    parser.add_argument("--ready-fd", type=int, default=None, help=argparse.SUPPRESS)
    args = parser.parse_intermixed_args()
    folder = os.path.abspath(args.state)
    if args.command == "start":
        return start(folder, args.idle_timeout, args.max_lifetime)
    if args.command == "catalogue":
        request = {"name": args.catalogue or "demo", "count": args.count}
        for name in ("executable", "share"):
            if getattr(args, name):
                request[name] = os.path.abspath(getattr(args, name))
        if args.packages:
            request["packages"] = [p for p in args.packages.split(",") if p]
        answer = post_catalogue(folder, request)
        print("catalogue %s: %d resources entitled" % (request["name"], answer["resources"]))
        return 0
    if args.command == "stop":
        stop(folder)
        return 0
    os.makedirs(folder, exist_ok=True)
    server = Server(folder, args.idle_timeout, args.max_lifetime)
    signal.signal(signal.SIGTERM, lambda *_: server.stopping.set())
    if args.ready_fd is None:
        signal.signal(signal.SIGINT, lambda *_: server.stopping.set())
        print(json.dumps(server.endpoint(), indent=2), flush=True)
    server.serve(args.ready_fd)
    return 0


if __name__ == "__main__":
    sys.exit(main())
