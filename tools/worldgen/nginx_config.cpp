/*
 * Builds the nginx configuration text for one NginxSite, line by line, into a string stream. Every
 * path nginx writes to (the pid file, the error log, both access logs and the five temporary
 * folders) goes under the absolute site folder, which the caller must create together with its
 * "logs" subfolder. A fixed header and type table come first. Then come the server block, the
 * optional TLS lines, the caller's locations in the order given, and the optional generation
 * location.
 */
#include "nginx_config.h"

#include <sstream>

namespace quarn::world {

std::string nginx_config(const NginxSite& site) {
    // Made absolute because nginx would otherwise resolve relative paths against its own prefix,
    // not the caller's working directory.
    const std::string f = std::filesystem::absolute(site.folder).string();
    std::ostringstream out;
    out << "daemon " << (site.daemon ? "on" : "off") << ";\n"
        << "master_process on;\nworker_processes 1;\n";
    // Written only when a user is given; otherwise nginx's default applies.
    if (site.user) out << "user " << *site.user << ";\n";
    out << "pid " << f << "/nginx.pid;\n"
        << "error_log " << f << "/logs/error.log warn;\n"
        << "events { worker_connections 256; }\n"
        << "http {\n"
        << "  log_format targets '$request_uri';\n"
        << "  log_format served '$status $body_bytes_sent \"$http_range\" $request_uri';\n"
        << "  access_log " << f << "/logs/access.log targets;\n"
        << "  access_log " << f << "/logs/served.log served;\n"
        << "  client_body_temp_path " << f << "/body;\n"
        << "  proxy_temp_path " << f << "/proxy;\n"
        << "  fastcgi_temp_path " << f << "/fastcgi;\n"
        << "  uwsgi_temp_path " << f << "/uwsgi;\n"
        << "  scgi_temp_path " << f << "/scgi;\n"
        << "  types {\n"
        << "    text/html html;\n    application/json json;\n    image/png png;\n"
        << "    image/jpeg jpg jpeg;\n    image/gif gif;\n    image/webp webp;\n"
        << "  }\n"
        << "  default_type application/octet-stream;\n"
        << "  server {\n"
        << "    listen 127.0.0.1:" << site.port << (site.tls ? " ssl" : "") << ";\n";
    if (site.tls) {
        out << "    ssl_certificate " << site.certificate.string() << ";\n"
            << "    ssl_certificate_key " << site.certificate_key.string() << ";\n";
    }
    // The served root is also made absolute. The empty "/" location serves files from it with no
    // extra directives.
    out << "    root " << std::filesystem::absolute(site.root).string() << ";\n"
        << "    location / { }\n";
    // Each location emits only the directives whose fields are set. For example, path "/slow/"
    // with limit_rate 1000 gives "location /slow/ { limit_rate 1000; }", and a status of 503 adds
    // " return 503;".
    for (const NginxLocation& l : site.locations) {
        out << "    location " << l.path << " {";
        if (l.status) out << " return " << *l.status << ";";
        if (l.limit_rate != 0) out << " limit_rate " << l.limit_rate << ";";
        if (!l.default_type.empty()) out << " default_type " << l.default_type << ";";
        out << " }\n";
    }
    // The exact-match "=" location takes priority over every prefix location, so none of the
    // caller's locations can capture this path.
    if (site.generation) {
        // Not logged: the logs hold what the tests' clients asked for, and nothing else.
        out << "    location = /.nginx-generation { access_log off; default_type text/plain; "
            << "return 200 \"" << *site.generation << "\"; }\n";
    }
    out << "  }\n}\n";
    return out.str();
}

}  // namespace quarn::world
