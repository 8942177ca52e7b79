// The built-in card images, written as images so that they pass through the
// same checks as an image file.
#include "sim/card/image.h"
#include "sim/card/packages.h"

#include "cards/r2/issuer_constants.h"

#include <string>

namespace ombrix::sim::card {

namespace {

using nlohmann::json;

std::string text_hex(std::string_view text)
{
    return to_hex(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// A length-prefixed binary file, as the library's WriteBinaryFile and
// ReadBinaryFile keep it: two bytes of length, high byte first, then the
// content.
std::string length_prefixed(std::span<const std::uint8_t> content)
{
    Bytes out{static_cast<std::uint8_t>(content.size() >> 8), static_cast<std::uint8_t>(content.size())};
    out.insert(out.end(), content.begin(), content.end());
    return to_hex(out);
}

std::string length_prefixed(std::string_view content)
{
    return length_prefixed(std::span(reinterpret_cast<const std::uint8_t*>(content.data()), content.size()));
}

// The demo cards' RSA key 05 (1024 bits, e = 65537), made once with
// `openssl genpkey` so that a card comes up without generating one. A demo
// value only: every demo card holds it.
constexpr std::string_view kDemoRsaKey =
    "-----BEGIN PRIVATE KEY-----\n"
    "MIICdwIBADANBgkqhkiG9w0BAQEFAASCAmEwggJdAgEAAoGBANd6SSfRGJiWYFqh\n"
    "8eNNoz7DSedHnVE8MVTLXAobjQyQrASsT8lKblGwRV4mNN2gXbsxF6WTFqoDdtN2\n"
    "d5o4YNtwIdBJ4sdh+g0MgLHFSvsOAswxstnNfSHqhyygumuEUPSLUUVJmrsT80S8\n"
    "LYoO9bLLmfjSCt1h9SxcFyyBJUdpAgMBAAECgYASViStj7yhF4Lhk5BrAGtY5vN+\n"
    "C/kWNaIZDikp7whEvnb0+tjbT0suBmsQxP2QspnnWRkjDO5Lz3moKxeodw2+1q7K\n"
    "4XsiEUBSgdQgXWSX5OwCp2IFwWR6oF0gT+50SSmZ6EP1QZKmcduNl/0lN4MVXUr5\n"
    "D6/Dt96GZg5LfA+DgQJBAPskK7/I2M9RJXPFMrQX6/I6Qvdzk0Lk/IOJCwoXCeyK\n"
    "soKvWW3RIckCuHHnOvmCQm/atrSNzHDFDNVzU9+5npkCQQDbpXvD5G4SwbQKc1QI\n"
    "S9VW0ZkvBA34VlISrjqx0snyk014Onp0R+wrfw43VCmBTwsr2uAg2PHtu+5KnPtc\n"
    "14FRAkEAuJ3pb03FW/nqD0XqtQtUzrdXnTKgEa/llQg8TkmLaRC4k2s10Y3ISU0v\n"
    "q8PwzZSdJD7iyq3mmQuyGIN0J+X7GQJBALOnMwgS+wVUclJp6j2u6RxN66FNC7An\n"
    "ypGE+HUiGBPU7/R6wFYDzeP11EblC928LUL9j3zOdXMh19InfGF/00ECQC43fjdv\n"
    "CHMJQCqIZBcnmB2EDEP0MYQtWqWFo7uHC5A8NGUQ4RkLLSsE79po+erfdGfZ0sUN\n"
    "2NRt6RmsGjOFAHM=\n"
    "-----END PRIVATE KEY-----\n";

// Demo PINs: 01 "1234" (3 tries, at least 4 digits, unblocked by 02), 02
// the unblocking code "12345678" (10 tries), and on the second generation 03
// the 720-byte biometric template matched on the card.
constexpr std::string_view kDemoPin = "1234";
constexpr std::string_view kDemoPuk = "12345678";
// The demo triple-DES key 04: "OMBRIX-DEMO-3DES".
constexpr std::string_view kDemo3DesKey = "OMBRIX-DEMO-3DES";
constexpr std::size_t kBiometricTemplate = 720;

// The demo template: a fixed pattern, byte i = (i * 7 + 3) mod 256.
std::string biometric_template()
{
    Bytes out(kBiometricTemplate);
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return to_hex(out);
}

json demo_pins(Generation generation)
{
    json pins = json::array({
        json{{"reference", 1}, {"value", text_hex(kDemoPin)}, {"max_tries", 3}, {"min_length", 4}, {"unblock", 2}},
        json{{"reference", 2}, {"value", text_hex(kDemoPuk)}, {"max_tries", 10}, {"min_length", 8}},
    });
    if (generation == Generation::Second)
        pins.push_back(json{{"reference", 3}, {"value", biometric_template()}, {"max_tries", 3},
                            {"min_length", kBiometricTemplate}});
    return pins;
}

json demo_keys(Generation generation)
{
    // Key 04 is used freely (PSO, EXTERNAL AUTHENTICATE) and changed after
    // PIN 01; the RSA key 05 is used after PIN 01.
    json keys = json::array(
        {json{{"class", "10"}, {"reference", 4}, {"value", text_hex(kDemo3DesKey)}, {"use", "00"}, {"change", "01"}}});
    if (generation == Generation::Second) {
        const crypto::Pkey key = crypto::private_from_pem(kDemoRsaKey);
        keys.push_back(json{{"class", "20"}, {"reference", 5}, {"private_key", std::string(kDemoRsaKey)}, {"use", "01"}});
        keys.push_back(json{{"class", "21"}, {"reference", 5}, {"public_key", crypto::public_to_pem(key)}});
    }
    return keys;
}

std::string pattern(std::size_t n)
{
    Bytes out(n);
    for (std::size_t i = 0; i < n; ++i)
        out[i] = static_cast<std::uint8_t>(i);
    return to_hex(out);
}

constexpr int kPublicKeyFile = 2 * 128 + 16;

struct Acs {
    std::string free;      // every operation allowed (where the default is not)
    std::string pin_read;  // reading needs reference 01 (a PIN)
    std::string no_read;   // reading never allowed
};

Acs demo_acs(Generation generation)
{
    if (generation == Generation::First)
        // The CreateFileA shape: a a a a a 00 00 00 a a 00.
        return {"0000000000000000000000", "0101010101000000010100", "FF00000000000000000000"};
    return {"000000FFFF0000FFFF", "010100FFFF0000FFFF", "FF0000FFFF0000FFFF"};
}

json ef(std::string fid, std::string type, int size, const std::string& ac)
{
    return json{{"fid", std::move(fid)}, {"type", std::move(type)}, {"size", size}, {"ac", ac}};
}

json demo_tree(Model model)
{
    const ModelTraits& t = traits(model);
    const bool second = t.generation == Generation::Second;
    const Acs acs = demo_acs(t.generation);

    json greeting = ef("5001", "transparent", 128, acs.free);
    greeting["data"] = length_prefixed("Hello from the Ombrix " + std::string(t.name) + " demo card");
    json names = ef("5002", "linear-variable", 200, acs.free);
    names["record_size"] = 0;
    names["records"] = json::array({text_hex("Alice"), text_hex("Bob"), text_hex("Carol")});
    json fixed = ef("5003", "linear-fixed", 64, acs.free);
    fixed["record_size"] = 8;
    fixed["records"] = json::array({"0102030405060708", "1112131415161718"});
    json secret = ef("5004", "transparent", 16, acs.pin_read);
    secret["data"] = text_hex("PIN-protected!!!");
    json sealed = ef("5005", "transparent", 16, acs.no_read);
    json big = ef("5006", "transparent", 600, acs.free);
    big["data"] = pattern(600);

    json app{{"fid", "5000"}, {"type", "DF"}, {"size", 2048},
             {"children", json::array({greeting, names, fixed, secret, sealed, big})}};
    if (second) {
        // 5007: free to read and write, but only by protected commands (its
        // descriptor asks for secure messaging on read and update). 5008: the
        // public key of RSA key 05; 5009: an empty public-key file for
        // GENERATE KEY PAIR. Both are sized as the library's Create_Kpub
        // sizes them for a 128-byte key.
        json guarded = ef("5007", "transparent", 32, acs.free);
        guarded["data"] = length_prefixed("Protected reading");
        guarded["sm"] = "0303" + std::string(44, 'F');
        json pub = ef("5008", "public-key", kPublicKeyFile, acs.free);
        pub["data"] = length_prefixed(crypto::public_der(crypto::private_from_pem(kDemoRsaKey)));
        json spare_pub = ef("5009", "public-key", kPublicKeyFile, acs.free);
        for (json* f : {&guarded, &pub, &spare_pub})
            app["children"].push_back(*f);
    }
    json spare{{"fid", "6000"}, {"type", "DF"}, {"size", 1024}, {"children", json::array()}};
    if (second) {
        app["name"] = "A00000004F4D4201";
        spare["name"] = "A00000004F4D4202";
    }
    json card_info = ef("0001", "transparent", 64, acs.free);
    card_info["data"] = length_prefixed("Ombrix virtual card");
    return json{{"fid", "3F00"}, {"type", "DF"}, {"children", json::array({card_info, app, spare})}};
}

// The two demonstration packages active, as the installation scripts leave
// them: their executable EFs in the MF (CF 07 key generation, CF 08 logical
// channels; the scripts' access conditions) and their list entries.
void add_demo_packages(json& image)
{
    struct Demo {
        std::uint16_t fid;
        std::span<const std::uint8_t> content;
        const char* ac;
    };
    const Demo packages[] = {{0xCF07, issuer::gen_key_package_image(), "FF0000000000"},
                             {0xCF08, issuer::channel_package_image(), "FF00FFFFFF00FFFFFF"}};
    json entries = json::array();
    for (const Demo& p : packages) {
        const Bytes fid{static_cast<std::uint8_t>(p.fid >> 8), static_cast<std::uint8_t>(p.fid)};
        json file = ef(to_hex(fid), "executable", static_cast<int>(p.content.size()), p.ac);
        file["proprietary"] = "000000";
        file["data"] = to_hex(p.content);
        image["mf"]["children"].push_back(std::move(file));
        entries.push_back(to_hex(package_entry(p.fid, p.content)));
    }
    image["packages"] = std::move(entries);
}

std::uint64_t mix(std::uint64_t x)
{
    // splitmix64: spreads the serial over the tail of the identification.
    x += 0x9E3779B97F4A7C15ULL;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
    return x ^ (x >> 31);
}

} // namespace

Bytes make_identification(Model model, std::uint32_t serial)
{
    const ModelTraits& t = traits(model);
    // 0-1 "OM" (issuer), 2-3 C8 and the model code, 4-5 operating-system
    // version 01 00, 6-9 fabrication date 2024-06-01 (BCD), 10-15 serial
    // (high byte first), 16-23 personalization data derived from the serial.
    Bytes id{0x4F, 0x4D, 0xC8, t.code, 0x01, 0x00, 0x20, 0x24, 0x06, 0x01};
    for (int shift = 40; shift >= 0; shift -= 8)
        id.push_back(static_cast<std::uint8_t>(std::uint64_t{serial} >> shift));
    const std::uint64_t tail = mix(std::uint64_t{serial} << 8 | t.code);
    for (int shift = 56; shift >= 0; shift -= 8)
        id.push_back(static_cast<std::uint8_t>(tail >> shift));
    return id;
}

std::optional<json> builtin_image(Model model, std::string_view name, std::uint32_t serial)
{
    const ModelTraits& t = traits(model);
    json image{{"format", std::string(kImageFormat)},
               {"model", std::string(t.name)},
               {"identification", to_hex(make_identification(model, serial))},
               {"memory_kb", t.default_memory_kb}};
    if (name == "demo") {
        image["life_cycle"] = "10";
        image["mf"] = demo_tree(model);
        image["pins"] = demo_pins(t.generation);
        image["keys"] = demo_keys(t.generation);
        if (t.generation == Generation::Second)
            add_demo_packages(image);
    } else if (name == "blank") {
        // Blank: the first generation carries its MF from the issuer; the
        // second generation has no file system until FORMAT creates the MF.
        image["life_cycle"] = "34";
        image["mf"] = t.generation == Generation::First
                          ? json{{"fid", "3F00"}, {"type", "DF"}, {"children", json::array()}}
                          : json(nullptr);
    } else {
        return std::nullopt;
    }
    return image;
}

} // namespace ombrix::sim::card
