#include "publisher.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <system_error>
#include <vector>

#include "core/base64.h"
#include "core/sha256.h"
#include "updater/host.h"

namespace quarn::publisher {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

struct GameFile {
    std::string path;  // manifest path, '/' separated
    fs::path source;
    std::uint64_t size = 0;
    std::string sha256;
};

Result<std::string, std::string> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return Err{"cannot read " + path.string()};
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return Err{"cannot read " + path.string()};
    return bytes;
}

// A name beside `path` that no other writer picks, for a file that is put in place by a rename.
fs::path temporary_beside(const fs::path& path) {
    static std::mt19937_64 random{std::random_device{}()};
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    fs::path temp = path;
    temp += ".publishing-" + std::to_string(random());
    return temp;
}

// Puts the file in place by a rename, so that a web server that is serving the tree while it is
// published hands out either the old file or the new one, never a file half written. A response
// that is being sent from the old file goes on reading it.
Result<void, std::string> rename_into_place(const fs::path& temp, const fs::path& path) {
    std::error_code ec;
    fs::rename(temp, path, ec);
    if (ec) {
        fs::remove(temp, ec);
        return Err{"cannot write " + path.string()};
    }
    return ok;
}

// A content file is named by its hash, so one that is already there with the right size holds
// the right bytes: it is left alone rather than copied over, because a download of it may be
// under way while a newer build is published.
Result<void, std::string> copy_into(const fs::path& from, const fs::path& to, std::uint64_t size) {
    std::error_code ec;
    if (fs::is_regular_file(fs::symlink_status(to, ec)) && fs::file_size(to, ec) == size && !ec) {
        return ok;
    }
    fs::create_directories(to.parent_path(), ec);
    if (ec) return Err{"cannot create " + to.parent_path().string() + ": " + ec.message()};
    const fs::path temp = temporary_beside(to);
    fs::copy_file(from, temp, fs::copy_options::overwrite_existing, ec);
    if (ec) {
        fs::remove(temp, ec);
        return Err{"cannot copy " + from.string() + ": " + ec.message()};
    }
    return rename_into_place(temp, to);
}

Result<std::vector<GameFile>, std::string> list_game_files(const fs::path& root) {
    std::vector<GameFile> files;
    std::error_code ec;
    fs::recursive_directory_iterator it(root, ec), end;
    if (ec) return Err{"cannot list " + root.string() + ": " + ec.message()};
    for (; it != end; it.increment(ec)) {
        if (ec) return Err{"cannot list " + root.string() + ": " + ec.message()};
        if (!it->is_regular_file()) continue;
        GameFile f;
        f.source = it->path();
        f.path = it->path().lexically_relative(root).generic_string();
        auto bytes = read_file(f.source);
        if (!bytes) return Err{bytes.error()};
        f.size = bytes->size();
        f.sha256 = sha256_hex(*bytes);
        files.push_back(std::move(f));
    }
    if (files.empty()) return Err{"no files in " + root.string()};
    std::sort(files.begin(), files.end(),
              [](const GameFile& a, const GameFile& b) { return a.path < b.path; });
    return files;
}

const GameFile* find(const std::vector<GameFile>& files, std::string_view path) {
    auto it =
        std::find_if(files.begin(), files.end(), [&](const GameFile& f) { return f.path == path; });
    return it == files.end() ? nullptr : &*it;
}

std::string pick_exe(const std::vector<GameFile>& files) {
    for (const GameFile& f : files) {
        if (f.path.size() >= 4 && f.path.ends_with(".exe")) return f.path;
    }
    return files.front().path;
}

// The documents are written compact, with no white space anywhere, as the launcher writes its
// own records: the launcher reads them whole, each within kMaxDocumentBytes, so every byte of
// layout would be a file fewer that a build can hold.
std::string document_text(const Json& doc) {
    return doc.dump();
}

// A document of the tree, as it will be written.
struct Document {
    std::string path;  // on the file host
    std::string text;
    bool is_signed = true;
};

// A launcher refuses a document over the cap of its file host client and, with it, the whole
// check, so it would never learn of this build nor of any later one while the document stands.
Result<void, std::string> check_document_size(const Document& doc, const std::string& build) {
    if (doc.text.size() <= kMaxDocumentBytes) return ok;
    return Err{doc.path + " would be " + std::to_string(doc.text.size()) +
               " bytes, more than the " + cap_text(kMaxDocumentBytes) +
               " that a launcher reads; nothing of build " + build + " was written"};
}

}  // namespace

std::string cap_text(std::uint64_t bytes) {
    std::string text = std::to_string(bytes) + " bytes";
    if (bytes % (1024 * 1024) == 0) return text + " (" + std::to_string(bytes >> 20) + " MiB)";
    if (bytes % 1024 == 0) return text + " (" + std::to_string(bytes >> 10) + " KiB)";
    return text;
}

std::string secret_key_text(const Ed25519SecretKey& key) {
    return encode_base64(key.bytes) + "\n";
}

std::string public_key_text(const Ed25519PublicKey& key) {
    return encode_base64(key.bytes()) + "\n";
}

std::optional<Ed25519KeyPair> read_secret_key(const fs::path& path) {
    auto text = read_file(path);
    if (!text) return std::nullopt;
    std::string_view t = *text;
    while (!t.empty() && (t.back() == '\n' || t.back() == '\r' || t.back() == ' ')) {
        t.remove_suffix(1);
    }
    auto bytes = decode_base64(t);
    if (!bytes) return std::nullopt;
    return ed25519_from_secret(*bytes);
}

Result<void, std::string> write_text_file(const fs::path& path, std::string_view text) {
    std::error_code ec;
    if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
    if (ec) return Err{"cannot create " + path.parent_path().string() + ": " + ec.message()};
    const fs::path temp = temporary_beside(path);
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.close();
    if (!out) {
        fs::remove(temp, ec);
        return Err{"cannot write " + path.string()};
    }
    return rename_into_place(temp, path);
}

Result<void, std::string> write_signed(const fs::path& path, std::string_view body,
                                       const Ed25519SecretKey& key) {
    if (auto r = write_text_file(path, body); !r) return r;
    const Ed25519Signature sig = ed25519_sign(key, body);
    fs::path sig_path = path;
    sig_path += ".sig";
    return write_text_file(sig_path, encode_base64(sig) + "\n");
}

Result<void, std::string> publish(const PublishOptions& options, const fs::path& out) {
    auto listed = list_game_files(options.game_files);
    if (!listed) return Err{listed.error()};
    const std::vector<GameFile>& files = *listed;

    const std::string exe = options.exe.value_or(pick_exe(files));
    if (!find(files, exe)) return Err{"the executable " + exe + " is not among the files"};
    const GameFile* prereq = nullptr;
    if (options.prereq) {
        prereq = find(files, *options.prereq);
        if (!prereq) return Err{"the prerequisite " + *options.prereq + " is not among the files"};
    }

    // Every document is made and measured before anything of the build is written, content
    // files included: a refused build leaves the tree as it was, with no content that no
    // manifest names.
    std::vector<Document> documents;
    try {
        Json entries = Json::array();
        std::uint64_t total = 0;
        for (const GameFile& f : files) {
            entries.push_back({{"path", f.path}, {"size", f.size}, {"sha256", f.sha256}});
            total += f.size;
        }
        Json manifest = {{"build", options.build},
                         {"sequence", options.sequence},
                         {"exe", exe},
                         {"files", entries}};
        if (prereq) manifest["prereq"] = {{"path", prereq->path}, {"sha256", prereq->sha256}};
        const std::string manifest_path =
            "game/manifests/" + std::to_string(options.sequence) + ".json";
        documents.push_back({manifest_path, document_text(manifest)});

        Json latest = {
            {"sequence", options.sequence}, {"build", options.build}, {"manifest", manifest_path}};
        documents.push_back({"game/latest.json", document_text(latest)});

        Json config = {{"backendUrl", options.backend_url}, {"server", options.server}};
        documents.push_back({"config.json", document_text(config)});

        std::string notes;
        if (options.notes) {
            auto bytes = read_file(*options.notes);
            if (!bytes) return Err{bytes.error()};
            notes = std::move(*bytes);
        } else {
            Json build_notes = {{"build", options.build},
                                {"downloadBytes", total},
                                {"new", Json::array()},
                                {"changed", Json::array()},
                                {"fixed", Json::array()}};
            notes = document_text({{"builds", Json::array({build_notes})}});
        }
        documents.push_back({"game/notes.json", std::move(notes), false});
    } catch (const Json::exception& e) {
        // nlohmann refuses texts that are not UTF-8, such as a file name from another locale.
        return Err{std::string("cannot write a document: ") + e.what()};
    }
    for (const Document& doc : documents) {
        if (auto r = check_document_size(doc, options.build); !r) return r;
    }

    // Content files first, then the documents in their order: the manifest before latest.json.
    for (const GameFile& f : files) {
        if (auto r = copy_into(f.source, out / "game" / "files" / f.sha256, f.size); !r) return r;
    }
    for (const Document& doc : documents) {
        auto r = doc.is_signed ? write_signed(out / doc.path, doc.text, options.key)
                               : write_text_file(out / doc.path, doc.text);
        if (!r) return r;
    }
    return ok;
}

}  // namespace quarn::publisher
