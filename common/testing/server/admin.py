"""The administration API of the reference server: applications of the
tenant, entitlements, licences, identity providers, federation maps,
directory synchronisation, the directory configuration and new
organisations, kept in the service state's "admin" member.

Every record carries an entity tag. A read answers 304 when If-None-Match
names the current tag. An update must name the current tag in
If-None-Match (the version the client read); another tag is refused with
412, so a client that sends the wrong version finds out. Creations answer
201 with a Location to the new record, and ids in paths are single
percent-escaped segments ("a%2Fb" is the id "a/b").
"""

import copy
import json
import urllib.parse

import service

ADMIN = service.REST + "/admin/"
ORGANIZATIONS = service.REST + "/system/org"
OAUTH2_ORGANIZATIONS = service.REST + "/system/org/oauth2"


def initial_state():
    applications = {}
    for application in service.DEFAULT_STATE["applications"]:
        applications[application["id"]] = {"record": copy.deepcopy(application), "etag": None}
    return {
        "applications": applications,
        "subscriptions": [],
        "deleted_applications": [],
        "entitlements": {"42": {"record": {"userEntitlements": [{"userId": "4711", "activationPolicy": 1}],
                                           "groupEntitlements": []}, "etag": None}},
        "licenses": {},
        "users": {"tessa": "4711"},
        "groups": {"Staff": "group-1"},
        "idps": {},
        "maps": {},
        "sync_users": {},
        "sync_groups": {},
        "attributes": {},
        "roles": {},
        "directory": {"record": {"domain": "corp.invalid", "url": "ldaps://dc.corp.invalid", "timeout": 30},
                      "etag": None},
        "organizations": [],
    }


class Admin:
    """Answers one administration request; runs under the service's lock."""

    def __init__(self, owner, exchange):
        self.owner = owner
        self.exchange = exchange
        if owner.state.get("admin") is None:
            owner.state["admin"] = initial_state()
        self.state = owner.state["admin"]

    def answer(self):
        raw = self.exchange.path[len(service.REST):]
        parts = [urllib.parse.unquote(piece) for piece in raw.split("/")[1:]]
        method = self.exchange.method
        route = self._route(parts, method)
        return route() if route else _error(404, "No such resource: " + self.exchange.path)

    def _route(self, parts, method):
        if parts[:2] == ["system", "org"]:
            if len(parts) == 2 and method == "POST":
                return self._add_organization
            if parts[2:] == ["oauth2"] and method == "POST":
                return self._add_organization
            return None
        if parts[:1] != ["admin"]:
            return None
        tail = parts[1:]
        routes = [
            (["applications"], {"GET": self._org_applications, "POST": lambda: self._create("applications", "id")}),
            (["applications", "user", None], {"GET": lambda: self._user_applications(tail[2])}),
            (["applications", "find", None], {"GET": lambda: self._find_application(tail[2])}),
            (["applications", "subscribe", None], {"POST": lambda: self._subscribe(tail[2])}),
            (["applications", "license", None], {
                "GET": lambda: self._read_one("licenses", tail[2]),
                "POST": lambda: self._create_license(tail[2]),
                "PUT": lambda: self._update("licenses", tail[2]),
                "DELETE": lambda: self._delete("licenses", tail[2])}),
            (["applications", None], {
                "GET": lambda: self._read_one("applications", tail[1]),
                "PUT": lambda: self._update("applications", tail[1]),
                "DELETE": lambda: self._delete_application(tail[1])}),
            (["entitlements", None], {
                "GET": lambda: self._read_entitlements(tail[1]),
                "PUT": lambda: self._update("entitlements", tail[1])}),
            (["users", "find", None], {"GET": lambda: self._find("users", tail[2])}),
            (["groups", "find", None], {"GET": lambda: self._find("groups", tail[2])}),
            (["federation", "idps"], {"GET": lambda: self._list("idps"), "POST": lambda: self._create("idps", "id")}),
            (["federation", "idps", None], {
                "GET": lambda: self._read_one("idps", tail[2]),
                "PUT": lambda: self._update("idps", tail[2]),
                "DELETE": lambda: self._delete("idps", tail[2])}),
            (["federation", "mapping"], {"GET": lambda: self._list("maps"), "POST": lambda: self._create("maps", "id")}),
            (["federation", "mapping", None], {
                "GET": lambda: self._read_one("maps", tail[2]),
                "DELETE": lambda: self._delete("maps", tail[2])}),
            (["federation", "ad"], {"GET": self._read_directory, "PUT": self._update_directory}),
            (["sync", "users"], {"GET": lambda: self._list("sync_users"),
                                 "POST": lambda: self._create("sync_users", "externalId", required=True)}),
            (["sync", "users", "role", None], {"PUT": lambda: self._set_role(tail[3])}),
            (["sync", "users", None], {
                "PUT": lambda: self._update("sync_users", tail[2]),
                "DELETE": lambda: self._delete("sync_users", tail[2])}),
            (["sync", "groups"], {"GET": lambda: self._list("sync_groups"),
                                  "POST": lambda: self._create("sync_groups", "externalId", required=True)}),
            (["sync", "groups", None], {
                "PUT": lambda: self._update("sync_groups", tail[2]),
                "DELETE": lambda: self._delete("sync_groups", tail[2])}),
            (["sync", "groups", None, None], {
                "POST": lambda: self._membership(tail[2], tail[3], True),
                "DELETE": lambda: self._membership(tail[2], tail[3], False)}),
            (["sync", "attributes"], {"GET": lambda: self._list("attributes"), "POST": self._add_attribute}),
            (["sync", "attributes", None], {"DELETE": lambda: self._delete("attributes", tail[2])}),
        ]
        for pattern, methods in routes:
            if len(pattern) == len(tail) and all(p is None or p == t for p, t in zip(pattern, tail)):
                handler = methods.get(method)
                return handler or (lambda: _error(405, "Method not allowed"))
        return None

    # Records and their tags.

    def _tag(self):
        return '"%s"' % self.owner._next("v")

    def _entry(self, collection, key):
        entry = self.state[collection].get(key)
        if entry is not None and entry["etag"] is None:
            entry["etag"] = self._tag()
        return entry

    def _body(self):
        try:
            value = json.loads(self.exchange.body or b"null")
        except ValueError:
            return None
        return value if isinstance(value, dict) else None

    def _tagged_record(self, entry, status=200):
        sent = self.exchange.header("If-None-Match")
        if sent is not None and sent == entry["etag"]:
            return service.Reply(304, b"", None, [("ETag", entry["etag"])])
        return service.json_reply(entry["record"], status, [("ETag", entry["etag"])])

    def _location(self, collection_path, key):
        return "%s%s/%s" % (self.exchange.base_url(), collection_path, urllib.parse.quote(key, safe=""))

    def _list(self, collection):
        records = [self._entry(collection, key)["record"] for key in list(self.state[collection])]
        return self.owner._tagged(self.exchange, records)

    def _read_one(self, collection, key):
        entry = self._entry(collection, key)
        return self._tagged_record(entry) if entry else _error(404, "No such record: " + key)

    def _create(self, collection, key_member, required=False):
        record = self._body()
        if record is None:
            return _error(400, "The body is not a JSON object")
        key = record.get(key_member)
        if required and not key:
            return _error(400, "Missing " + key_member)
        if not key or key in self.state[collection]:
            key = self.owner._next(collection)
            record[key_member] = key
        self.state[collection][key] = {"record": record, "etag": self._tag()}
        path = self.exchange.path.rstrip("/")
        return service.Reply(201, b"", None, [("Location", self._location(path, key))])

    def _update(self, collection, key):
        entry = self._entry(collection, key)
        if entry is None:
            return _error(404, "No such record: " + key)
        sent = self.exchange.header("If-None-Match")
        if sent != entry["etag"]:
            return _error(412, "The record changed since version %s; it is now %s" % (sent, entry["etag"]))
        record = self._body()
        if record is None:
            return _error(400, "The body is not a JSON object")
        entry["record"] = record
        entry["etag"] = self._tag()
        return service.json_reply({}, 200, [("ETag", entry["etag"])])

    def _delete(self, collection, key):
        if self.state[collection].pop(key, None) is None:
            return _error(404, "No such record: " + key)
        return service.Reply(204)

    # Applications.

    def _org_applications(self):
        wanted_type = self.exchange.param("type")
        wanted_state = {"Activated": 1, "NotActivated": 0, "Deleted": -1}.get(self.exchange.param("state"))
        chosen = [self._entry("applications", key)["record"] for key in list(self.state["applications"])]
        chosen = [a for a in chosen
                  if (wanted_type is None or str(a.get("type", "")).lower() == wanted_type.lower())
                  and (wanted_state is None or a.get("activationState") == wanted_state)]
        start = int(self.exchange.param("start") or 0)
        size = self.exchange.param("size")
        chosen = chosen[start:start + int(size)] if size else chosen[start:]
        return self.owner._tagged(self.exchange, chosen)

    def _user_applications(self, user):
        chosen = []
        for key, entry in self.state["entitlements"].items():
            users = [e.get("userId") for e in entry["record"].get("userEntitlements", [])]
            if user in users and key in self.state["applications"]:
                chosen.append(self.state["applications"][key]["record"])
        return self.owner._tagged(self.exchange, chosen)

    def _find_application(self, name):
        wanted_type = self.exchange.param("appType")
        for key, entry in self.state["applications"].items():
            record = entry["record"]
            if record.get("name") == name and (wanted_type is None or record.get("type") == wanted_type):
                return service.Reply(200, key, "text/plain")
        return _error(404, "No application named " + name)

    def _subscribe(self, key):
        if key not in self.state["applications"]:
            return _error(404, "No such application: " + key)
        self.state["subscriptions"].append(key)
        return service.json_reply({})

    def _delete_application(self, key):
        override = self.exchange.param("override")
        if override not in ("true", "false"):
            return _error(400, "override must be true or false")
        if self.state["applications"].pop(key, None) is None:
            return _error(404, "No such application: " + key)
        self.state["deleted_applications"].append({"id": key, "override": override == "true"})
        return service.Reply(204)

    def _read_entitlements(self, key):
        if key not in self.state["applications"]:
            return _error(404, "No such application: " + key)
        if key not in self.state["entitlements"]:
            self.state["entitlements"][key] = {"record": {"userEntitlements": [], "groupEntitlements": []},
                                               "etag": None}
        return self._tagged_record(self._entry("entitlements", key))

    def _create_license(self, key):
        if key not in self.state["applications"]:
            return _error(404, "No such application: " + key)
        record = self._body()
        if record is None:
            return _error(400, "The body is not a JSON object")
        record.pop("version", None)
        self.state["licenses"][key] = {"record": record, "etag": self._tag()}
        return service.Reply(201, b"", None, [("Location", self._location(self.exchange.path.rsplit("/", 1)[0], key))])

    def _find(self, collection, name):
        key = self.state[collection].get(name)
        return service.Reply(200, key, "text/plain") if key else _error(404, "Nobody named " + name)

    # Directory synchronisation and configuration.

    def _set_role(self, key):
        value = self.exchange.param("isAdmin")
        if value not in ("true", "false"):
            return _error(400, "isAdmin must be true or false")
        self.state["roles"][key] = value == "true"
        return service.json_reply({})

    def _membership(self, group, user, add):
        entry = self.state["sync_groups"].get(group)
        if entry is None:
            return _error(404, "No such group: " + group)
        members = entry["record"].setdefault("members", [])
        if add and user not in members:
            members.append(user)
        elif not add:
            if user not in members:
                return _error(404, "Not a member: " + user)
            members.remove(user)
        entry["etag"] = self._tag()
        return service.json_reply({})

    def _add_attribute(self):
        record = self._body()
        if record is None or not record.get("name"):
            return _error(400, "An attribute needs a name")
        record.pop("version", None)
        entry = {"record": record, "etag": self._tag()}
        self.state["attributes"][record["name"]] = entry
        return service.json_reply(record, 200, [("ETag", entry["etag"])])

    def _read_directory(self):
        entry = self.state["directory"]
        if entry["etag"] is None:
            entry["etag"] = self._tag()
        return self._tagged_record(entry)

    def _update_directory(self):
        entry = self.state["directory"]
        if entry["etag"] is None:
            entry["etag"] = self._tag()
        sent = self.exchange.header("If-None-Match")
        if sent != entry["etag"]:
            return _error(412, "The configuration changed since version %s" % sent)
        record = self._body()
        if record is None:
            return _error(400, "The body is not a JSON object")
        entry["record"] = record
        entry["etag"] = self._tag()
        return service.json_reply({}, 200, [("ETag", entry["etag"])])

    def _add_organization(self):
        record = self._body()
        if record is None or not record.get("name"):
            return _error(400, "An organisation needs a name")
        self.state["organizations"].append(record)
        # The password goes in; it never comes back out.
        answer = {key: value for key, value in record.items() if key != "adminPassword"}
        answer["version"] = "1"
        return service.json_reply(answer, 200, [("ETag", self._tag())])


def _error(status, message):
    return service.json_reply({"code": status, "message": message}, status)
