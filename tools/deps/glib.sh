dep_source=glib2.0
dep_arches=(x86_64)
dep_needs=(pcre2 libffi)
# Only the static core library is built and installed, with its headers laid
# out flat under include/. GLib's configure step still looks for everything
# its other libraries need: pcre2 and libffi from our own recipes, zlib from
# Debian's libz-mingw-w64-dev. Nothing is ever downloaded: subprojects come
# from the source package or from here. Translations are off: the message
# catalogue functions are stand-ins that return the untranslated text.
dep_build() {
    local arch=$1 prefix=$2 src=$3 triple
    triple=$(triple_of "$arch")
    cd "$src"
    cat >dovuzor-cross.txt <<CROSS
[binaries]
c = '$triple-gcc-posix'
cpp = '$triple-g++-posix'
ar = '$triple-ar'
strip = '$triple-strip'
windres = '$triple-windres'
pkgconfig = 'pkg-config'

[properties]
pkg_config_libdir = ['$dep_prefix_pcre2/lib/pkgconfig', '$dep_prefix_libffi/lib/pkgconfig', '/usr/$triple/lib/pkgconfig']

[host_machine]
system = 'windows'
cpu_family = '$arch'
cpu = '$arch'
endian = 'little'
CROSS
    # GLib falls back to this subproject when no libintl is found.
    rm -f subprojects/proxy-libintl.wrap
    mkdir -p subprojects/proxy-libintl
    cat >subprojects/proxy-libintl/meson.build <<'MESON'
project('proxy-libintl', 'c')
intl_lib = static_library('intl', 'intl.c')
intl_dep = declare_dependency(link_with : intl_lib, include_directories : include_directories('.'))
MESON
    cat >subprojects/proxy-libintl/libintl.h <<'HEADER'
#pragma once
#include <locale.h>
#ifndef LC_MESSAGES
#define LC_MESSAGES 1729
#endif
char *gettext(const char *msgid);
char *dgettext(const char *domain, const char *msgid);
char *dcgettext(const char *domain, const char *msgid, int category);
char *ngettext(const char *msgid, const char *plural, unsigned long n);
char *dngettext(const char *domain, const char *msgid, const char *plural, unsigned long n);
char *dcngettext(const char *domain, const char *msgid, const char *plural, unsigned long n, int category);
char *textdomain(const char *domain);
char *bindtextdomain(const char *domain, const char *dirname);
char *bind_textdomain_codeset(const char *domain, const char *codeset);
HEADER
    cat >subprojects/proxy-libintl/intl.c <<'SOURCE'
#include "libintl.h"
char *gettext(const char *msgid) { return (char *)msgid; }
char *dgettext(const char *domain, const char *msgid) { return (char *)msgid; }
char *dcgettext(const char *domain, const char *msgid, int category) { return (char *)msgid; }
char *ngettext(const char *msgid, const char *plural, unsigned long n) { return (char *)(n == 1 ? msgid : plural); }
char *dngettext(const char *domain, const char *msgid, const char *plural, unsigned long n) { return (char *)(n == 1 ? msgid : plural); }
char *dcngettext(const char *domain, const char *msgid, const char *plural, unsigned long n, int category) { return (char *)(n == 1 ? msgid : plural); }
char *textdomain(const char *domain) { return (char *)(domain ? domain : "messages"); }
char *bindtextdomain(const char *domain, const char *dirname) { return (char *)dirname; }
char *bind_textdomain_codeset(const char *domain, const char *codeset) { return (char *)codeset; }
SOURCE
    meson setup build --cross-file dovuzor-cross.txt --wrap-mode=nodownload --prefix="$prefix" \
        --buildtype=release -Ddefault_library=static -Dtests=false -Dnls=disabled -Dman=false \
        -Dgtk_doc=false -Dsysprof=disabled -Dlibelf=disabled -Dselinux=disabled -Dxattr=false \
        -Dlibmount=disabled
    ninja -C build -j "$jobs" glib/libglib-2.0.a subprojects/proxy-libintl/libintl.a
    mkdir -p "$prefix/lib" "$prefix/include"
    cp build/glib/libglib-2.0.a build/subprojects/proxy-libintl/libintl.a "$prefix/lib/"
    # The core library's public headers, as GLib itself would install them.
    meson introspect --installed build | python3 -c '
import json, os, shutil, sys
prefix = sys.argv[1]
for source, target in json.load(sys.stdin).items():
    for root in (prefix + "/include/glib-2.0/", prefix + "/lib/glib-2.0/include/"):
        rest = target[len(root):] if target.startswith(root) else None
        if rest and (rest in ("glib.h", "glibconfig.h") or rest.startswith("glib/")):
            os.makedirs(os.path.dirname(prefix + "/include/" + rest), exist_ok=True)
            shutil.copy(source, prefix + "/include/" + rest)
' "$prefix"
    [ -f "$prefix/include/glib.h" ] && [ -f "$prefix/include/glibconfig.h" ] && [ -f "$prefix/include/glib/gstrfuncs.h" ]
}
