"""Ready-made sets of entitled resources for whole-client runs: the demo
catalogue of a few Varide packages whose files the server serves for
download, and a bulk catalogue of many packages for measurements.

Each function returns the state changes to apply (Service.update); the
control port takes them at POST /control/catalogue.
"""

import base64
import os
import uuid

REST = "/SAAS/API/1.0/REST"

# The demo's packages: id, name, version, and whether the client keeps it
# (the last one is the package a later check finds withdrawn).
DEMO_PACKAGES = [
    ("demo-101", "Notepad Plus", "7.9"),
    ("demo-102", "Sketch Board", "2.4"),
    ("demo-103", "Old Reports", "1.0"),
]


def _guid(seed):
    return "{%s}" % str(uuid.uuid5(uuid.NAMESPACE_URL, "dovuzor-catalogue/" + seed)).upper()


def varide_package(resource_id, name, version, files, folder=None):
    """One entitled Varide package record as the launcher resource list
    carries it. files: (file name, launch URL or "") in server order;
    folder: the share folder that holds them (a made-up one by default)."""
    folder = folder or "\\\\packages.invalid\\catalogue\\" + resource_id
    return {
        "id": resource_id, "name": name, "description": name + " (catalogue)", "type": "VARIDE",
        "version": version, "activationState": 1, "approvalPolicy": 0, "iconUrl": "", "launchUrl": "",
        "error": False, "needSetup": False, "inProgress": False, "isPerDevice": False,
        "resourceDetailsPref": {"resourceHidden": False},
        "guid": _guid(resource_id), "appVersion": version,
        "appExePaths": [f for f, launch in files if launch], "leaseTime": 3600,
        "appFiles": [{"name": name, "description": "", "guid": _guid(resource_id + "/" + f),
                      "appExePath": folder, "appFile": f,
                      "launchUrl": launch, "iconUrl": ""} for f, launch in files],
    }


def exe_name(name):
    return name.replace(" ", "") + ".exe"


def unix_path(path):
    """A path as Wine's drive Z: shows it (Z:\\tmp\\x.exe) made a Unix one."""
    if len(path) > 2 and path[0] in "zZ" and path[1] == ":":
        return path[2:].replace("\\", "/")
    return path


def windows_path(path):
    """A Unix path as Wine's drive Z: shows it."""
    return "Z:" + path.replace("/", "\\")


def demo(executable, packages=None, share=None):
    """The demo catalogue: each package has a data file and one entry point,
    served for download; executable is the local path of the program every
    entry point carries (any x86_64 Windows program that ends by itself).
    packages: the ids to list, default all of DEMO_PACKAGES. share: a Unix
    folder where the packages' files are also laid out, one folder per
    package, as a file share holds them for copying."""
    wanted = set(packages) if packages is not None else None
    resources = []
    downloads = {}
    with open(unix_path(executable), "rb") as source:
        program_bytes = source.read()
    for resource_id, name, version in DEMO_PACKAGES:
        if wanted is not None and resource_id not in wanted:
            continue
        program = exe_name(name)
        data = name.replace(" ", "") + ".dat"
        data_text = "Data of %s %s\n" % (name, version)
        folder = None
        if share:
            local = os.path.join(unix_path(share), resource_id)
            os.makedirs(local, exist_ok=True)
            with open(os.path.join(local, program), "wb") as out:
                out.write(program_bytes)
            with open(os.path.join(local, data), "w", encoding="utf-8") as out:
                out.write(data_text)
            folder = windows_path(local)
        resources.append(varide_package(resource_id, name, version,
                                        [(program, "razozev://launch/" + resource_id), (data, "")], folder))
        downloads[resource_id + "/" + program] = {"base64": base64.b64encode(program_bytes).decode("ascii")}
        downloads[resource_id + "/" + data] = data_text
    return {"resources": resources, "downloads": downloads,
            "entitlements": {"VARIDE": {"moduleEnabled": True, "moduleEntitled": True}},
            "module_availability": {"VARIDE": True}}


def bulk(count, files=1):
    """count Varide packages "bulk-0" ... with `files` entry points each;
    nothing is served for them (they are meant to be installed already)."""
    resources = []
    for index in range(count):
        resource_id = "bulk-%d" % index
        resources.append(varide_package(resource_id, "Bulk Package %d" % index, "1.%d" % (index % 7),
                                        [("app%d.exe" % n, "razozev://launch/%s/%d" % (resource_id, n))
                                         for n in range(files)]))
    return {"resources": resources, "downloads": {},
            "entitlements": {"VARIDE": {"moduleEnabled": True, "moduleEntitled": True}},
            "module_availability": {"VARIDE": True}}


def changes(request):
    """The state changes for a control request {"name": "demo", "executable":
    PATH[, "packages": [...], "share": UNIX_FOLDER]} or {"name": "bulk", "count": N[, "files": F]}."""
    name = request.get("name")
    if name == "demo":
        if not request.get("executable"):
            raise ValueError("the demo catalogue needs an executable")
        return demo(request["executable"], request.get("packages"), request.get("share"))
    if name == "bulk":
        return bulk(int(request.get("count", 1000)), int(request.get("files", 1)))
    raise ValueError("no catalogue %r" % name)
