"""What the server answers when a test has scripted nothing: a whole sign-in,
token, device and entitlement happy path, driven by a state that tests can
change piece by piece.
"""

import base64
import copy
import hashlib
import json
import re
import secrets
import ssl
import threading
import time
import urllib.parse

import updates

REST = "/SAAS/API/1.0/REST"
TOKEN_PATH = "/SAAS/API/1.0/oauth2/token"
LOGIN_PAGE = "/SAAS/auth/login"
IDP_PAGE = "/SAAS/auth/idp/sso"
ASSERTION_PAGE = "/SAAS/auth/saml/response"
REGISTER_PAGE = "/SAAS/API/1.0/GET/user/devices/register"
KERBEROS_DEST = "/API/1.0/REST/auth/login"

DEFAULT_CLIENT_ID = "dovuzor-test-client"
DEFAULT_CLIENT_SECRET = "dovuzor-test-secret"
DEFAULT_CODE = "test-auth-code"
DEFAULT_OTA = "test-ota"
DEFAULT_ACCESS_TOKEN = "test-access-token"
DEFAULT_REFRESH_TOKEN = "test-refresh-token"
DEFAULT_SESSION_TOKEN = "test-session-token"

_DIGEST_INFO = {
    "sha1": bytes.fromhex("3021300906052b0e03021a05000414"),
    "sha224": bytes.fromhex("302d300d06096086480165030402040500041c"),
    "sha256": bytes.fromhex("3031300d060960864801650304020105000420"),
    "sha384": bytes.fromhex("3041300d060960864801650304020205000430"),
    "sha512": bytes.fromhex("3051300d060960864801650304020305000440"),
}

_VARIDE_RESOURCE = {
    "id": "42", "name": "Notepad Plus", "description": "A text editor", "type": "VARIDE",
    "version": "3", "activationState": 1, "approvalPolicy": 0,
    "iconUrl": "", "launchUrl": "", "error": False, "needSetup": False, "inProgress": False,
    "isPerDevice": False, "resourceDetailsPref": {"resourceHidden": False},
    "guid": "{5C3B2A1D-0F4E-4B6A-9C8D-7E6F5A4B3C2D}", "appVersion": "7.9",
    "appExePaths": ["Notepad Plus.exe"], "leaseTime": 3600,
    "appFiles": [{"name": "Notepad Plus", "description": "", "guid": "{5C3B2A1D-0F4E-4B6A-9C8D-7E6F5A4B3C2E}",
                  "appExePath": "Notepad Plus.exe", "appFile": "NotepadPlus.exe", "launchUrl": "",
                  "iconUrl": ""}],
}

_SAAS_RESOURCE = {
    "id": "77", "name": "Team Mail", "description": "Web mail", "type": "SAAS", "version": "1",
    "activationState": 1, "approvalPolicy": 0, "iconUrl": "", "launchUrl": "https://mail.invalid/",
    "error": False, "needSetup": False, "inProgress": False, "isPerDevice": False,
    "resourceDetailsPref": {"resourceHidden": False},
}

_APPV_RESOURCE = {
    "id": "91", "name": "Calculator Suite", "description": "", "type": "APPV", "version": "2",
    "activationState": 1, "approvalPolicy": 0, "iconUrl": "", "launchUrl": "",
    "error": False, "needSetup": False, "inProgress": False, "isPerDevice": True,
    "resourceDetailsPref": {"resourceHidden": False},
    "versionId": "b1e0c0de-0000-4000-8000-000000000002", "packageId": "b1e0c0de-0000-4000-8000-000000000001",
    "sharePath": "\\\\packages.invalid\\appv\\calc.appv",
    "entryPoints": [{"name": "Calculator", "version": "2.0", "description": "Calculator"}],
}

_APPLICATIONS = [
    {"id": "42", "name": "Notepad Plus", "description": "A text editor", "type": "Varide",
     "activationState": 1, "activationPolicy": 0, "iconUrl": "",
     "guid": "{5C3B2A1D-0F4E-4B6A-9C8D-7E6F5A4B3C2D}", "appVersion": "7.9",
     "appExePaths": ["Notepad Plus.exe"], "launchUrl": "", "leaseTime": 3600,
     "appFiles": [{"name": "Notepad Plus", "appFile": "NotepadPlus.exe", "appExePath": "Notepad Plus.exe"}]},
    {"id": "77", "name": "Team Mail", "type": "SaaS", "activationState": 1, "activationPolicy": 0,
     "launchUrl": "https://mail.invalid/"},
]

DEFAULT_STATE = {
    # How the sign-in page meets a client: "accept" (no challenge), "require"
    # (a Negotiate challenge, any answer to it accepted), "unavailable" (the
    # challenge and a page saying Negotiate is not available, never accepted),
    # "password-page" (a user name and password form that does not submit itself).
    "negotiate": "accept",
    # The listener that serves the identity provider's stage of the sign-in
    # chain; null keeps it on the host the chain started on.
    "idp_listener": None,
    # What a REST call without a valid session gets: "status" (401) or
    # "redirect" (to the sign-in page, as an expired session does).
    "unauthorized": "status",
    "user": {"id": "4711", "firstName": "Tessa", "lastName": "Tester", "email": "tessa@dovuzor.invalid",
             "imageUrl": "", "username": "tessa", "uniqueId": "tessa@dovuzor.invalid", "privilege": "USER",
             "admin": False},
    "client": {"client_id": DEFAULT_CLIENT_ID, "client_secret": DEFAULT_CLIENT_SECRET},
    "ota": [DEFAULT_OTA],
    "codes": [DEFAULT_CODE],
    "redirect_uri": "vorederaru://oauth2",
    "access_tokens": [DEFAULT_ACCESS_TOKEN],
    "refresh_tokens": [DEFAULT_REFRESH_TOKEN],
    "session_tokens": [DEFAULT_SESSION_TOKEN],
    "rotate_refresh_tokens": False,
    "token": {"token_type": "Bearer", "expires_in": 3600, "scope": "user", "refresh_token_expires_in": 2592000},
    "service_info": {"buildVersion": "2.9.1.0", "readOnly": False},
    "resources": [_VARIDE_RESOURCE, _SAAS_RESOURCE, _APPV_RESOURCE],
    "entitlements": {"VARIDE": {"moduleEnabled": True, "moduleEntitled": True},
                     "SAAS": {"moduleEnabled": True, "moduleEntitled": True}},
    "module_availability": {"VARIDE": True, "SAAS": True},
    "applications": _APPLICATIONS,
    "device_status": "ACTIVE",
    # Answers to these paths carry a Content-Signature made with the signing key.
    "signed_paths": [REST + "/user/", REST + "/auth/login", REST + "/oauth2/session"],
    "signature_algorithm": "SHA256withRSA",
    # An error the device registration page redirects with, e.g.
    # {"error": "access_denied", "error_description": "The user cancelled"}.
    "register_error": None,
    # The JSON text of the activation codes the registration page issues, in
    # place of {"ota": ..., "url": <this listener>/}; "{ota}" in it becomes the
    # new one-time token. Raw text, so that a test can give a member twice.
    "activation_text": None,
    # Download contents by "<resource id>/<file name>"; other files get a text
    # made from their names.
    "downloads": {},
    # How the signing certificate is served: "pem" or "der" (raw bytes).
    "signing_certificate_format": "pem",
    # Hostile answers: a text appended to every token the server issues from
    # now on, by kind ("session", "access", "refresh"), and to the entity tag
    # of every tagged list. Python sends header values as they stand, so a
    # line break in an entity tag goes out as a folded or an extra line.
    "token_suffix": {},
    "etag_suffix": "",
    # Filled as clients talk to the server.
    "devices": {},
    "audit": [],
    # The administration API's records (admin.py), made on first use.
    "admin": None,
    # The update catalogue (updates.py).
    "updates": copy.deepcopy(updates.DEFAULT_UPDATES),
}


class Reply:
    def __init__(self, status=200, body=b"", content_type=None, headers=None, sign=False):
        self.status = status
        self.body = body.encode("utf-8") if isinstance(body, str) else body
        self.headers = list(headers or [])
        if content_type and self.body:
            self.headers.append(("Content-Type", content_type))
        self.sign = sign
        self.delay_ms = 0
        self.close = False

    def header(self, name):
        for key, value in self.headers:
            if key.lower() == name.lower():
                return value
        return None


def json_reply(value, status=200, headers=None):
    return Reply(status, json.dumps(value, separators=(",", ":")), "application/json", headers)


def html_reply(html, status=200, headers=None):
    return Reply(status, html, "text/html; charset=utf-8", headers)


def redirect(location, status=302, headers=None):
    return Reply(status, b"", None, [("Location", location)] + list(headers or []))


def entity_tag(body):
    return '"%s"' % hashlib.sha1(body).hexdigest()[:20]


class Signer:
    """Signs answer bodies with the run's signing key (PKCS #1 v1.5)."""

    def __init__(self, modulus, exponent):
        self._modulus = modulus
        self._exponent = exponent
        self._size = (modulus.bit_length() + 7) // 8

    def sign(self, body, algorithm):
        digest = _digest_of(algorithm)
        info = _DIGEST_INFO[digest] + hashlib.new(digest, body.split(b"\0")[0]).digest()
        padded = b"\x00\x01" + b"\xff" * (self._size - len(info) - 3) + b"\x00" + info
        value = pow(int.from_bytes(padded, "big"), self._exponent, self._modulus)
        return value.to_bytes(self._size, "big").hex()


def _digest_of(algorithm):
    # The client names its digest by the first characters, whatever follows.
    for prefix, digest in (("sha1with", "sha1"), ("sha224with", "sha224"), ("sha256with", "sha256"),
                           ("sha384with", "sha384"), ("sha512with", "sha512")):
        if algorithm.lower().startswith(prefix):
            return digest
    return "sha256"


def _with_session(handler):
    def checked(self, exchange):
        return handler(self, exchange) if self._session(exchange) else self._refused(exchange)
    return checked


def _download_reply(content):
    """A package file: a text, or {"base64": ...} or {"file": path} for bytes;
    "content_type" in the object replaces application/octet-stream."""
    if not isinstance(content, dict):
        return Reply(200, content, "application/octet-stream")
    if "file" in content:
        with open(content["file"], "rb") as source:
            body = source.read()
    else:
        body = base64.b64decode(content.get("base64", ""))
    return Reply(200, body, content.get("content_type", "application/octet-stream"))


class Service:
    """The default answers. Every method runs under the state lock."""

    def __init__(self, signing_pem, listeners):
        self._signing_pem = signing_pem
        self._listeners = listeners
        self.lock = threading.RLock()
        self._serial = 0
        self.state = None
        self._logins = {}
        self._cookies = {}
        self.reset()

    def reset(self):
        with self.lock:
            self.state = copy.deepcopy(DEFAULT_STATE)
            self._resources_cache = None
            self._logins = {}
            self._cookies = {}

    def update(self, changes):
        with self.lock:
            for key, value in changes.items():
                self.state[key] = value

    def _next(self, prefix):
        # Counted across resets, so a token from an earlier test never comes back.
        self._serial += 1
        return "%s-%d-%s" % (prefix, self._serial, secrets.token_hex(4))

    def _issued(self, kind):
        return self._next(kind) + self.state["token_suffix"].get(kind, "")

    def activation_code(self, base_url, ota=DEFAULT_OTA):
        text = json.dumps({"ota": ota, "url": base_url + "/"}, separators=(",", ":"))
        return base64.b64encode(text.encode("utf-8")).decode("ascii")

    def is_signed(self, path):
        with self.lock:
            return any(path.startswith(prefix) for prefix in self.state["signed_paths"])

    def answer(self, exchange):
        with self.lock:
            path = exchange.path
            for prefix, handler in self._routes():
                if path == prefix or (prefix.endswith("/") and path.startswith(prefix)):
                    reply = handler(exchange)
                    break
            else:
                reply = json_reply({"code": 404, "message": "No such resource: " + path}, 404)
            if reply.status == 200 and reply.body and self.is_signed(path) and \
                    (reply.header("Content-Type") or "").startswith("application/json"):
                reply.sign = True
            return reply

    def _routes(self):
        return (
            (LOGIN_PAGE, self._login_page),
            (IDP_PAGE, self._idp_stage),
            (ASSERTION_PAGE, self._assertion),
            (REST + "/auth/login", self._kerberos_session),
            (REST + "/auth/logout", self._logout),
            (REST + "/auth/cert", self._signing_certificate),
            (REST + "/system/info", self._service_info),
            (TOKEN_PATH, self._token),
            (REST + "/oauth2/activate", self._activate_client),
            (REST + "/oauth2/session", self._oauth2_session),
            (REST + "/oauth2/config", self._oauth2_config),
            (REST + "/oauth2/validate/", self._bearer_ok),
            (REST + "/oauth2/saml/", self._bearer_saml),
            (REST + "/connector/activate", self._connector),
            (REST + "/admin/", self._admin),
            (REST + "/system/org", self._admin),
            (REST + "/system/org/oauth2", self._admin),
            (REGISTER_PAGE, self._register_page),
            (REST + "/user/devices/status", self._device_status),
            (REST + "/user/devices", self._register_device),
            (REST + "/user/resources/launcher", self._launcher_resources),
            (REST + "/user/resources/entitlement", self._entitlements),
            (REST + "/user/resources/module", self._module_availability),
            (REST + "/user/resources/ota", self._one_time_token),
            (REST + "/user/resources/vurazare/config", self._session_ok),
            (REST + "/user/info", self._user_info),
            (REST + "/user/applications/logging", self._audit_event),
            (REST + "/user/applications/download/", self._download),
            (REST + "/user/applications/saml/", self._user_saml),
            (REST + "/user/applications", self._applications),
            (REST + "/user/applications/", self._change_activation),
            (updates.PREFIX + "/catalogue", self._update_catalogue),
            (updates.PREFIX + "/files/", self._update_file),
        )

    def _login_page(self, exchange):
        dest = exchange.param("dest")
        if dest is None:
            return html_reply("<html><body><p>Missing destination</p></body></html>", 400)
        if REGISTER_PAGE in dest:
            # The browser sign-in: the user signs in here and goes on to the
            # device registration page.
            return redirect(dest if "://" in dest else exchange.base_url() + dest)
        mode = self.state["negotiate"]
        if dest != KERBEROS_DEST:
            # Where an expired session is sent: a page for a person, which
            # must not lead anywhere by itself.
            mode = "password-page"
        negotiated = (exchange.header("Authorization") or "").startswith("Negotiate ")
        if mode == "unavailable" or (mode == "require" and not negotiated):
            return html_reply("<html><head><title>Sign in</title></head><body><p>Negotiate not available"
                              "</p></body></html>", 401, [("WWW-Authenticate", "Negotiate")])
        if mode == "password-page":
            return html_reply(
                '<html><body><form id="loginForm" method="post" action="%s%s">'
                '<input type="text" name="username"><input type="password" name="password">'
                '<input type="submit" value="Sign in"></form></body></html>' % (exchange.base_url(), LOGIN_PAGE))
        nonce = self._next("login")
        self._logins[nonce] = {"user": exchange.param("u"), "domain": exchange.param("domain"),
                               "dest": dest, "done": False}
        request = ('<samlp:AuthnRequest ID="%s" AssertionConsumerServiceURL="%s%s"/>'
                   % (nonce, exchange.base_url(), ASSERTION_PAGE))
        idp = self.state["idp_listener"]
        idp_base = self._listeners[idp] if idp else exchange.base_url()
        return html_reply(
            '<html><body onload="document.forms[0].submit()">'
            '<form method="post" action="%s%s">'
            '<input type="hidden" name="SAMLRequest" value="%s"/>'
            '<input type="hidden" name="RelayState" value="%s"/>'
            '</form></body></html>'
            % (idp_base, IDP_PAGE, _b64(request), dest),
            headers=[("Set-Cookie", "DZLOGIN=%s; Path=/SAAS; HttpOnly" % nonce)])

    def _idp_stage(self, exchange):
        form = exchange.form()
        request = _unb64(form.get("SAMLRequest", ""))
        found = re.search(r'ID="([^"]+)" AssertionConsumerServiceURL="([^"]+)"', request)
        if not found or found.group(1) not in self._logins:
            return html_reply("<html><body><p>Unknown sign-in request</p></body></html>", 400)
        assertion = '<samlp:Response InResponseTo="%s"><saml:Assertion>+/=</saml:Assertion></samlp:Response>' \
                    % found.group(1)
        return html_reply(
            '<html><body><form id="samlform" method="post" action="%s">'
            '<input type="hidden" name="SAMLResponse" value="%s"/>'
            '<input type="hidden" name="RelayState" value="%s"/>'
            '</form><script type="text/javascript">document.getElementById(\'samlform\').submit();</script>'
            '</body></html>' % (found.group(2), _b64(assertion), form.get("RelayState", "")))

    def _assertion(self, exchange):
        form = exchange.form()
        found = re.search(r'InResponseTo="([^"]+)"', _unb64(form.get("SAMLResponse", "")))
        nonce = found.group(1) if found else None
        if nonce not in self._logins:
            return html_reply("<html><body><p>Invalid assertion</p></body></html>", 400)
        if exchange.cookie("DZLOGIN") != nonce:
            # The cookie set by the first page must come back on the same host.
            return html_reply("<html><body><p>Missing login cookie</p></body></html>", 403)
        cookie = self._next("sid")
        self._cookies[cookie] = nonce
        return redirect("/SAAS" + self._logins[nonce]["dest"],
                        headers=[("Set-Cookie", "DZSESSION=%s; Path=/SAAS; HttpOnly" % cookie)])

    def _kerberos_session(self, exchange):
        if exchange.cookie("DZSESSION") not in self._cookies:
            return json_reply({"code": 401, "message": "Not signed in"}, 401)
        return json_reply(self._new_session())

    def _new_session(self):
        token = self._issued("session")
        self.state["session_tokens"].append(token)
        user = self.state["user"]
        return {"id": user["id"], "firstName": user["firstName"], "lastName": user["lastName"],
                "sessionToken": token, "admin": user.get("admin", False)}

    def _register_page(self, exchange):
        redirect_uri = exchange.param("redirect_uri") or ""
        try:
            device = json.loads(exchange.param("user_device") or "")
        except ValueError:
            device = None
        if not isinstance(device, dict) or exchange.param("response_type") != "code" or \
                not exchange.param("app_product_id") or not redirect_uri:
            return html_reply("<html><body><p>Invalid registration request</p></body></html>", 400)
        query = {}
        error = self.state["register_error"]
        if error:
            query.update(error)
        else:
            self.state["devices"][str(device.get("deviceId"))] = {"device": device, "etag": None}
            code = self._next("code")
            ota = self._next("ota")
            self.state["codes"].append(code)
            self.state["ota"].append(ota)
            query["code"] = code
            text = self.state.get("activation_text")
            query["activation_code"] = _b64(text.replace("{ota}", ota)) if text \
                else self.activation_code(exchange.base_url(), ota)
        query["state"] = exchange.param("state") or ""
        # The client's URL reader decodes %20 but takes "+" as it stands.
        return redirect(redirect_uri + "?" + urllib.parse.urlencode(query, quote_via=urllib.parse.quote))

    def _token(self, exchange):
        client = self.state["client"]
        expected = "Basic " + _b64("%s:%s" % (client["client_id"], client["client_secret"]))
        if exchange.header("Authorization") != expected:
            return json_reply({"error": "invalid_client"}, 401)
        form = exchange.form()
        grant = form.get("grant_type")
        if grant == "authorization_code":
            if form.get("code") not in self.state["codes"] or form.get("redirect_uri") != self.state["redirect_uri"]:
                return json_reply({"error": "invalid_grant"}, 400)
            return json_reply(self._new_token(refresh=None, scope=self.state["token"]["scope"]))
        if grant == "refresh_token":
            refresh = form.get("refresh_token")
            if refresh not in self.state["refresh_tokens"]:
                return json_reply({"error": "invalid_grant"}, 400)
            return json_reply(self._new_token(refresh=refresh, scope=form.get("scope") or self.state["token"]["scope"]))
        if grant == "client_credentials":
            token = self._new_token(refresh=None, scope=form.get("scope") or self.state["token"]["scope"])
            for key in ("refresh_token", "refresh_token_expires_in"):
                token.pop(key)
            return json_reply(token)
        return json_reply({"error": "unsupported_grant_type"}, 400)

    def _new_token(self, refresh, scope):
        access = self._issued("access")
        self.state["access_tokens"].append(access)
        if refresh is None or self.state["rotate_refresh_tokens"]:
            refresh = self._issued("refresh")
            self.state["refresh_tokens"].append(refresh)
        settings = self.state["token"]
        return {"access_token": access, "token_type": settings["token_type"], "expires_in": settings["expires_in"],
                "scope": scope, "refresh_token": refresh,
                "refresh_token_expires_in": settings["refresh_token_expires_in"]}

    def _bearer(self, exchange):
        value = exchange.header("Authorization") or ""
        return value.startswith("Bearer ") and value[len("Bearer "):] in self.state["access_tokens"]

    def _activate_client(self, exchange):
        try:
            activation = json.loads(base64.b64decode(exchange.body, validate=True))
        except ValueError:
            activation = None
        if not isinstance(activation, dict) or activation.get("ota") not in self.state["ota"]:
            return json_reply({"code": 400, "message": "Invalid activation code"}, 400)
        return json_reply(dict(self.state["client"]))

    def _oauth2_session(self, exchange):
        if not self._bearer(exchange):
            return json_reply({"error": "invalid_token"}, 401)
        if exchange.body:
            self._remember_device(exchange)
        return json_reply(self._new_session())

    def _oauth2_config(self, exchange):
        if not self._bearer(exchange):
            return json_reply({"error": "invalid_token"}, 401)
        if exchange.method == "PUT":
            return json_reply({})
        return json_reply({"accessTokenTTL": self.state["token"]["expires_in"],
                           "refreshTokenTTL": self.state["token"]["refresh_token_expires_in"]})

    def _bearer_ok(self, exchange):
        return json_reply({}) if self._bearer(exchange) else json_reply({"error": "invalid_token"}, 401)

    def _bearer_saml(self, exchange):
        if not self._bearer(exchange):
            return json_reply({"error": "invalid_token"}, 401)
        return Reply(200, _b64(_saml(exchange.path)), "text/plain")

    def _connector(self, exchange):
        if not exchange.body:
            return json_reply({"code": 400, "message": "Missing activation"}, 400)
        return json_reply({"connectorId": self._next("connector"), "oauth2ClientId": self._next("connector-client"),
                           "oauth2ClientSecret": self._next("connector-secret"), "identityProviderId": 7,
                           "identityProviderName": "Connector IdP"})

    @_with_session
    def _admin(self, exchange):
        import admin  # imports this module in turn
        return admin.Admin(self, exchange).answer()

    def _signing_certificate(self, exchange):
        if self.state["signing_certificate_format"] == "der":
            return Reply(200, ssl.PEM_cert_to_DER_cert(self._signing_pem), "application/pkix-cert")
        return Reply(200, self._signing_pem, "application/x-pem-file")

    def _service_info(self, exchange):
        info = {"buildVersion": None, "serverTime": time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime()),
                "readOnly": False}
        info.update(self.state["service_info"])
        return json_reply({key: value for key, value in info.items() if value is not None})

    def _session(self, exchange):
        value = exchange.header("Authorization") or ""
        return value.startswith("ROZ ") and value[len("ROZ "):] in self.state["session_tokens"]

    def _refused(self, exchange):
        if self.state["unauthorized"] == "redirect":
            return redirect(exchange.base_url() + LOGIN_PAGE + "?dest=" + urllib.parse.quote(exchange.path, safe=""))
        return json_reply({"code": 401, "status": 401, "success": False, "message": "Unauthorized"}, 401)

    @_with_session
    def _logout(self, exchange):
        token = (exchange.header("Authorization") or "")[len("ROZ "):]
        self.state["session_tokens"] = [t for t in self.state["session_tokens"] if t != token]
        return json_reply({})

    @_with_session
    def _session_ok(self, exchange):
        return json_reply({})

    def _remember_device(self, exchange):
        try:
            device = json.loads(exchange.body)
        except ValueError:
            return None
        if not isinstance(device, dict):
            return None
        key = str(device.get("deviceId"))
        known = self.state["devices"].get(key)
        self.state["devices"][key] = {"device": device, "etag": device.get("version") or (known or {}).get("etag")}
        return key

    @_with_session
    def _register_device(self, exchange):
        if exchange.method != "POST":
            return json_reply({"code": 405, "message": "Method not allowed"}, 405)
        try:
            device = json.loads(exchange.body)
        except ValueError:
            device = None
        if not isinstance(device, dict) or not device.get("deviceId"):
            return json_reply({"code": 400, "message": "Invalid device"}, 400)
        known = self.state["devices"].get(str(device["deviceId"]))
        sent = exchange.header("If-None-Match")
        if known and sent and sent == known.get("etag"):
            return Reply(304, b"", None, [("ETag", sent)])
        # A device that names its version is known by it, so sending that
        # version back as If-None-Match finds the registration unchanged.
        tag = device.get("version") or '"%s"' % self._next("device")
        self.state["devices"][str(device["deviceId"])] = {"device": device, "etag": tag}
        return json_reply({"deviceId": device["deviceId"], "deviceStatus": self.state["device_status"]},
                          headers=[("ETag", tag)])

    @_with_session
    def _device_status(self, exchange):
        return json_reply(_envelope(deviceStatus=self.state["device_status"]))

    def _tagged(self, exchange, value):
        body = json.dumps(value, separators=(",", ":")).encode("utf-8")
        tag = entity_tag(body) + self.state["etag_suffix"]
        if exchange.header("If-None-Match") == tag:
            return Reply(304, b"", None, [("ETag", tag)])
        return Reply(200, body, "application/json", [("ETag", tag)])

    def _wanted_types(self, exchange):
        types = exchange.param("types")
        return None if types is None else {t.strip().upper() for t in types.split(",") if t.strip()}

    @_with_session
    def _launcher_resources(self, exchange):
        wanted = self._wanted_types(exchange)
        # A bulk catalogue holds many thousands of records: encode the list
        # once per state and kind selection, not once per request. The cache
        # holds the list itself, so its identity cannot be reused.
        listed = self.state["resources"]
        key = (frozenset(wanted) if wanted is not None else None, self.state["etag_suffix"])
        cached = self._resources_cache
        if cached is None or cached[0] is not listed or cached[1] != key:
            resources = [r for r in listed if wanted is None or _resource_type(r) in wanted]
            body = json.dumps(_envelope(count=len(resources), resources=resources),
                              separators=(",", ":")).encode("utf-8")
            cached = self._resources_cache = (listed, key, body, entity_tag(body) + self.state["etag_suffix"])
        body, tag = cached[2], cached[3]
        if exchange.header("If-None-Match") == tag:
            return Reply(304, b"", None, [("ETag", tag)])
        return Reply(200, body, "application/json", [("ETag", tag)])

    @_with_session
    def _entitlements(self, exchange):
        wanted = self._wanted_types(exchange)
        chosen = {k: v for k, v in self.state["entitlements"].items() if wanted is None or k in wanted}
        return self._tagged(exchange, _envelope(entitlements=chosen))

    @_with_session
    def _module_availability(self, exchange):
        wanted = self._wanted_types(exchange)
        chosen = {k: v for k, v in self.state["module_availability"].items() if wanted is None or k in wanted}
        return self._tagged(exchange, _envelope(availabilities=chosen))

    @_with_session
    def _one_time_token(self, exchange):
        resource = exchange.param("resource")
        if not resource:
            return json_reply({"code": 400, "message": "Missing resource"}, 400)
        return Reply(200, self._next("ota-" + resource), "text/plain")

    @_with_session
    def _user_info(self, exchange):
        user = self.state["user"]
        return json_reply(_envelope(**{key: user[key] for key in
                                       ("firstName", "lastName", "email", "imageUrl", "username",
                                        "uniqueId", "privilege") if key in user}))

    @_with_session
    def _audit_event(self, exchange):
        try:
            event = json.loads(exchange.body)
        except ValueError:
            event = None
        if not isinstance(event, dict) or not {"appId", "millies", "eventType"} <= set(event):
            return json_reply({"code": 400, "message": "Invalid event"}, 400)
        self.state["audit"].append(event)
        return json_reply({})

    @_with_session
    def _download(self, exchange):
        # The file name's base64 may itself hold a "/".
        parts = exchange.path[len(REST + "/user/applications/download/"):].split("/", 1)
        if len(parts) != 2:
            return json_reply({"code": 404, "message": "No such file"}, 404)
        try:
            name = base64.b64decode(urllib.parse.unquote(parts[1]), validate=True).decode("utf-8")
        except ValueError:
            return json_reply({"code": 404, "message": "No such file"}, 404)
        key = parts[0] + "/" + name
        content = self.state["downloads"].get(key, "Contents of %s in resource %s\n" % (name, parts[0]))
        return _download_reply(content)

    def _update_catalogue(self, exchange):
        return updates.catalogue(self.state, _download_reply, json_reply)

    def _update_file(self, exchange):
        return updates.file(self.state, exchange.path, _download_reply, json_reply)

    @_with_session
    def _applications(self, exchange):
        if exchange.method == "GET":
            wanted_type = exchange.param("type")
            wanted_state = {"Activated": 1, "NotActivated": 0, "Deleted": -1}.get(exchange.param("state"))
            chosen = [a for a in self.state["applications"]
                      if (wanted_type is None or str(a.get("type", "")).lower() == wanted_type.lower())
                      and (wanted_state is None or a.get("activationState") == wanted_state)]
            return self._tagged(exchange, chosen)
        return json_reply({"code": 405, "message": "Method not allowed"}, 405)

    @_with_session
    def _change_activation(self, exchange):
        if exchange.param("state") not in ("Activated", "NotActivated", "Deleted"):
            return json_reply({"code": 400, "message": "Invalid state"}, 400)
        return json_reply({})

    @_with_session
    def _user_saml(self, exchange):
        return Reply(200, _b64(_saml(exchange.path)), "text/plain")


def _envelope(**payload):
    answer = {"success": True, "status": 200, "code": 0, "message": "OK"}
    answer.update(payload)
    return answer


def _resource_type(resource):
    kind = str(resource.get("type", "")).upper()
    return "RUDERO" if kind in ("RUDEROAPP", "RUDEROAPPRESOURCEDETAILS") else kind


def _saml(path):
    return '<saml:Assertion ID="%s"/>' % path.rsplit("/", 1)[-1]


def _b64(text):
    return base64.b64encode(text.encode("utf-8")).decode("ascii")


def _unb64(text):
    try:
        return base64.b64decode(text, validate=True).decode("utf-8")
    except ValueError:
        return ""


def form_page(inputs, action):
    """A page that submits one form with `inputs` named fields by itself."""
    fields = "".join('<input type="hidden" name="f%d" value="v%d"/>' % (i, i) for i in range(inputs))
    return ('<html><body onload="document.forms[0].submit()"><form method="post" action="%s">%s</form>'
            '</body></html>' % (action, fields))
