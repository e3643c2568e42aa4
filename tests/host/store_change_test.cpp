#include "tvkstore_run.h"

#include "support/test_certificates.h"

#include <sqlite3.h>

#include <chrono>

namespace {

class StoreChangeTest : public WorkFolderTest {
protected:
    void SetUp() override {}
    void TearDown() override { profileIsReady(); }

    // "cert" of the shared key "key", for "Bob".
    void makeBob() {
        auto const encoding = makeCertificate({.subject = commonName("Bob")}, TestKey::shared());
        auto const key = TestKey::shared().privateKeyInfo();
        writeWhole(file("cert"), {encoding.begin(), encoding.end()});
        writeWhole(file("key"), {key.begin(), key.end()});
    }

    // What the user's database holds, so that nothing that the program doesn't show goes unseen.
    std::string held() const {
        sqlite3* database = nullptr;
        EXPECT_EQ(sqlite3_open((profile.userHome() / "user.db").c_str(), &database), SQLITE_OK);
        std::string text;
        auto const take = [](void* out, int, char** values, char**) {
            return *static_cast<std::string*>(out) = values[0], 0;
        };
        constexpr char query[] =
            "SELECT group_concat(n, ' ') || ' ' FROM (SELECT count(*) n FROM certificate "
            "UNION ALL SELECT count(*) FROM container UNION ALL SELECT count(*) FROM key)";
        EXPECT_EQ(sqlite3_exec(database, query, take, &text, nullptr), SQLITE_OK) << sqlite3_errmsg(database);
        sqlite3_close(database);
        return text;
    }
};

// Why, the maker of "key", of which "cert" is made, how it is converted, what is imported.
std::tuple<char const*, std::string, std::string, std::string> const keyRows[] = {
    {"PKCS#8", "openssl", "", "cert --key key"},
    {"PKCS#8 in DER", "openssl", "openssl pkey -in key -outform DER -out k", "cert --key k"},
    {"the older form", "openssl", "openssl rsa -in key -traditional -out k", "cert --key k"},
    {"the older form in DER", "openssl", "openssl rsa -in key -traditional -outform DER -out k",
     "cert --key k"},
    {"encrypted PKCS#8", "openssl", "openssl pkcs8 -topk8 -in key -passout env:PW -out k",
     "cert --key k --passphrase-source env:PW"},
    {"encrypted PKCS#8 in DER", "openssl",
     "openssl pkcs8 -topk8 -in key -passout env:PW -outform DER -out k; echo $PW >pw",
     "cert --key k --passphrase-source file:pw"},
    {"encrypted older form", "openssl", "openssl rsa -in key -traditional -aes128 -passout env:PW -out k",
     "cert --key k --passphrase-source env:PW"},
    {"certtool", "certtool", "", "cert --key key"},
    {"certtool, PKCS#8", "certtool", "certtool --to-p8 --load-privkey key --password '' --outfile k 2>&1",
     "cert --key k"},
    {"key and certificate in one file", "openssl", "cat key cert >both", "both"},
    {"PKCS#12", "openssl", "openssl pkcs12 -export -inkey key -in cert -passout env:PW -out p12",
     "p12 --passphrase-source env:PW"},
    {"PKCS#12, ciphers of old", "openssl",
     "openssl pkcs12 -export -legacy -inkey key -in cert -name Bob -passout env:PW -out p12",
     "p12 --passphrase-source env:PW"},
    {"PKCS#12 without a passphrase", "openssl",
     "openssl pkcs12 -export -inkey key -in cert -passout pass: -out p12", "p12"},
    {"PKCS#12 by certtool", "certtool",
     "certtool --to-p12 --load-privkey key --load-certificate cert --p12-name Bob --password $PW --outder "
     "--outfile p12 2>&1",
     "p12 --passphrase-source env:PW"},
    {"exported, packed and imported again", "openssl",
     "$0 import cert --key key; $0 export --label Bob --private-key --out k; $0 export --label Bob --out c\n"
     "$0 delete --all --force; openssl pkcs12 -export -inkey k -in c -passout env:PW -out p12",
     "p12 --passphrase-source env:PW"},
};

TEST_F(StoreChangeTest, KeysOfOtherProgramsSignAndComeOutAsTheyWent) {
    expectScript(R"(mkdir openssl certtool; openssl genpkey -quiet -algorithm RSA -out openssl/key
        certtool --generate-privkey --key-type rsa --bits 2048 --outfile certtool/key 2>&1
        for i in *; do openssl req -x509 -key $i/key -subj /CN=Bob -days 9 -out $i/cert; done)");
    for (auto const& [why, maker, convert, import] : keyRows) {
        SCOPED_TRACE(why);
        expectScript("find . -maxdepth 1 -type f -delete; cp " + maker + "/* .\n" + convert + "\n$0 import " +
                     import + R"(
            $0 sign --label Bob --in cert --out sig
            openssl pkey -in key -pubout -out pub
            openssl dgst -sha1 -verify pub -signature sig cert
            $0 export --label Bob --private-key --out out
            openssl pkey -in out -check -noout
            openssl pkey -in out -outform DER -out out.der
            openssl pkey -in key -outform DER | cmp - out.der
            $0 delete --label Bob --force)");
        EXPECT_EQ(held(), "0 0 0 ");
    }
    EXPECT_EQ(std::filesystem::status(file("out")).permissions(), std::filesystem::perms{0600});
}

TEST_F(StoreChangeTest, WhatCantBeDoneIsSaidOnceAndChangesNothing) {
    makeBob();
    expectScript(R"($0 create --label alice --subject CN=Alice --days 1
        $0 import cert --key key --label twin
        openssl x509 -in cert -x509toreq -signkey key -out request
        openssl x509 -req -in request -signkey key -out twin -days 1
        openssl genpkey -quiet -algorithm RSA -out other
        openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out ec
        openssl req -x509 -key ec -subj /CN=EC -out ec.cert
        openssl pkcs8 -topk8 -in other -passout env:PW -out sealed
        openssl req -x509 -key other -subj /CN=New -out new
        openssl pkcs12 -export -inkey other -in new -passout env:PW -out p12
        echo "$PW" >pw
        slow() { LC_ALL=C sed 's/\x02\x03\x01\x00\x01/\x02\x03\x7F\xFF\xFF/g'; }
        openssl pkcs8 -topk8 -in other -passout env:PW -iter 65537 -outform DER | slow >slow.der
        openssl pkcs8 -topk8 -in other -passout env:PW -v1 PBE-SHA1-3DES -iter 65537 -outform DER | slow >old.der
        openssl pkcs12 -export -inkey other -in new -passout env:PW -iter 65537 | slow >slow.p12
        openssl pkcs12 -export -inkey other -in new -passout env:PW -iter 65537 -nomac | slow >part.p12
        openssl pkcs12 -export -inkey other -in new -passout env:PW -iter 65537 -nomac -certpbe NONE | slow >bag.p12
        { echo -----BEGIN ENCRYPTED PRIVATE KEY-----; base64 slow.der; echo -----END ENCRYPTED PRIVATE KEY-----; } >slow.pem
        head -c 300 key >cut; : >empty; echo no >wrong
        { printf '\060\003'; seq 99; } >noise; { printf '\102\250\037\057'; seq 99; } >overlong)");
    expectRun({"import", "=twin", "--label", "twin"}, 0);
    std::string const before = held() + run({"list"}).output;
    for (auto const& [words, exitCode, message] : std::vector<std::tuple<Words, int, char const*>>{
             {{"import", "=new", "--key", "=key"}, 2, "belongs to none of the certificates"},
             {{"import", "=cert", "=twin", "--key", "=key"}, 2, "belongs to more than one"},
             {{"import", "=ec.cert", "--key", "=ec"}, 3, "holds a private key of kind EC"},
             {{"import", "=new", "--key", "=cut"}, 3, "cut: holds no private key"},
             {{"import", "=new", "--key", "=noise"}, 3, "noise: holds no private key"},
             {{"import", "=new", "--key", "=overlong"}, 3, "overlong: holds no private key"},
             {{"import", "=new", "--key", "=empty"}, 3, "empty: holds no private key"},
             {{"import", "=new", "--key", "=new"}, 3, "new: holds no private key"},
             {{"import", "=new", "=noise"}, 3, "noise: holds no certificate"},
             {{"import", "=new", "=overlong"}, 3, "overlong: holds no certificate"},
             {{"import", "=empty"}, 3, "empty: holds no certificate"},
             {{"import", "=new", "=twin", "--label", "x"}, 2, "--label names one item"},
             {{"import", "=new", "--label", "\xFF"}, 2, "isn't UTF-8"},
             {{"import", "=p12", "--passphrase-source", "file:" + file("wrong")}, 4, "doesn't open it"},
             {{"import", "=new", "--key", "=slow.der"}, 3, "hashed more than"},
             {{"import", "=new", "--key", "=slow.pem"}, 3, "hashed more than"},
             {{"import", "=new", "--key", "=old.der"}, 3, "hashed more than"},
             {{"import", "=slow.p12"}, 3, "hashed more than"},
             {{"import", "=part.p12", "--passphrase-source", "file:" + file("pw")}, 3, "hashed more than"},
             {{"import", "=bag.p12", "--passphrase-source", "file:" + file("pw")}, 3, "hashed more than"},
             {{"import", "=new", "--key", "=sealed", "--passphrase-source", "env:NO_SUCH"}, 2, "NO_SUCH"},
             {{"create", "--label", "alice", "--subject", "CN=A", "--days", "1"}, 3, "another --label"},
             {{"create", "--label", "x", "--subject", "A", "--days", "1"}, 2, "isn't a name"},
             {{"create", "--label", "x", "--subject", "CN=A", "--days", "2920000"}, 2, "years 1601 to 9999"},
             {{"create", "--label", "\xFF", "--subject", "CN=A", "--days", "1"}, 2, "isn't UTF-8"},
             {{"export", "--label", "alice", "--private-key", "--out", "=o"}, 4, "may not leave its"},
             {{"export", "--label", "twin"}, 2, "2 items with label twin"},
             {{"export", "--cert", "=twin", "--private-key"}, 1, "has no private key"},
             {{"update", "--label", "twin", "--new-label", "x"}, 2, "2 items with label twin"},
             {{"delete", "--label", "twin", "--force"}, 2, "--serial with --issuer"},
             {{"delete", "--label", "nobody", "--force"}, 1, "no certificate with label nobody"},
             {{"delete", "--all"}, 2, "--force deletes without asking"},
             {{"delete", "--all", "--label", "alice", "--force"}, 2, "without the name of an item"},
             {{"delete", "--all", "--dry-run"}, 0, "would delete 3 certificates and 2 private keys"},
         }) {
        SCOPED_TRACE(testing::PrintToString(words));
        expectRun(words, exitCode, message);
        std::string const error = run(expand(words)).error;
        EXPECT_EQ(error.find("error: "), error.rfind("error: ")) << error;
        EXPECT_EQ(held() + run({"list"}).output, before);
    }
    auto const noTerminal = script("setsid -w $0 import new --key sealed");
    EXPECT_EQ(noTerminal.exitCode, 4);
    EXPECT_NE(noTerminal.error.find("nobody can be asked"), std::string::npos) << noTerminal.error;
    EXPECT_FALSE(std::filesystem::exists(file("o")));
}

TEST_F(StoreChangeTest, CreatedCertificatesAreGoodForOpenssl) {
    using namespace std::chrono;
    for (auto const& [end, digest, algorithm, wanted] :
         {std::tuple{2049y / December / 31, "default", "sha256", "CN=Zoë,O=Łódź 漢字"},
          {2050y / January / 1, "sha1", "sha1", R"(CN=a\, b+OU=c,O="d;e")"},
          {9999y / December / 31, "md5", "md5", "CN=Alice"},
          {1949y / December / 31, "default", "sha256", "CN=Alice"}}) {
        SCOPED_TRACE(int(end.year()));
        auto const days = (sys_days(end) - floor<std::chrono::days>(system_clock::now())).count();
        auto const made = json({"create", "--label", "x", "--subject", wanted, "--days", std::to_string(days),
                                "--digest", digest});
        char date[16];
        std::snprintf(date, sizeof date, "%04d-%02u-%02u", int(end.year()), unsigned(end.month()),
                      unsigned(end.day()));
        EXPECT_EQ(made["notAfter"].get<std::string>().substr(0, 10), date);
        EXPECT_EQ(nlohmann::json::array({made}), json({"find", "--subject", wanted}));
        auto const shown = script(R"($0 export --label x --out x --force
            openssl verify -no_check_time -CAfile x x
            openssl x509 -in x -noout -text -nameopt RFC2253,-esc_msb
            openssl x509 -in x -noout -enddate -dateopt iso_8601
            $0 sign --label x --in x --out sig --force
            $0 export --label x --public-key | openssl dgst -sha1 -verify /dev/stdin -signature sig x
            $0 delete --label x --force)");
        EXPECT_EQ(shown.exitCode, 0) << shown.error;
        for (std::string const& text : Words{"x: OK", "Verified OK", date, algorithm})
            EXPECT_NE(shown.output.find(text), std::string::npos) << text << shown.output;
        std::string const subject = "Subject: " + made["subject"].get<std::string>() + '\n';
        EXPECT_NE(shown.output.find(subject), std::string::npos) << shown.output;
        EXPECT_EQ(held(), "0 0 0 ");
    }
}

TEST_F(StoreChangeTest, AnyLabelIsKeptAndTheKeyStaysUsable) {
    makeBob();
    std::string longest;
    for (int i = 0; i < 2500; ++i)
        longest += "x\u00E9\u6F22\U0001F511";
    expectRun({"import", "=cert", "--key", "=key"}, 0, "\"Bob\" and its private key are in store MY");
    std::string const signature = run(expand({"sign", "--label", "Bob", "--in", "=cert"})).output;
    for (std::string const& label :
         {std::string(), std::string("'\"quoted\"\\, #1##2"), std::string("two\nlines\t\x01"),
          std::string("\x7F\u0080\u07FF\u0800\uFFFD\U00010000\U0010FFFF"), longest}) {
        SCOPED_TRACE(label.substr(0, 40));
        auto const changed = json(expand({"update", "--cert", "=cert", "--new-label", label}));
        EXPECT_EQ(changed["name"], label);
        auto const listed = nlohmann::json::array({changed});
        EXPECT_EQ(json({"list", "--keys"}), listed);
        EXPECT_EQ(json({"find", "--label", changed["label"]}), listed);
        Words sign = expand({"sign", "--in", "=cert", "--label", changed["label"]});
        EXPECT_EQ(run(sign).output, signature);
        if (!label.empty()) {
            EXPECT_EQ(json({"find", "--label", label}), listed);
        }
        EXPECT_EQ(held(), "1 1 1 ") << "the key that was there";
    }
}

TEST_F(StoreChangeTest, ABundleGoesInPastWhatIsDamagedOrThere) {
    makeBob();
    expectScript(R"(openssl x509 -in cert -inform DER -out bob
        openssl req -x509 -newkey rsa:1024 -noenc -keyout a.key -subj /CN=A -out a
        { cat a; echo -----BEGIN CERTIFICATE-----; echo AAAA; cat bob a; } >bundle)");
    auto result = json(expand({"import", "--store", "CA", "=bundle"}), 5);
    result.erase("items");
    EXPECT_EQ(result, nlohmann::json::parse(R"({"imported":2,"duplicates":1,"damaged":1,"failed":0})"));
    expectRun({"import", "--store", "CA", "=bob"}, 1, "duplicate: store CA has this certificate already");
    EXPECT_EQ(held(), "2 0 0 ");
    expectRun({"import", "--store", "CA", "=bob", "--key", "=key"}, 0, "are in store MY, not in CA");
    expectRun({"import", "--store", "CA", "=bob", "--key", "=key"}, 1, "the private key was not imported");
    EXPECT_EQ(held(), "3 1 1 ");
    EXPECT_EQ(json({"list", "--keys"}).size(), 1u);
}

TEST_F(StoreChangeTest, ADeletionAsksOnTheTerminal) {
    makeBob();
    expectRun({"import", "=cert", "--key", "=key"}, 0);
    for (auto const& [answer, exitCode, left] :
         {std::tuple{"", 4, "1 1 1 "}, {"n", 4, "1 1 1 "}, {"y", 0, "0 0 0 "}}) {
        auto const result =
            script("echo " + std::string(answer) + R"( | script -qec "$0 delete --label Bob" /dev/null)");
        EXPECT_EQ(result.exitCode, exitCode) << result.output;
        std::string const question = "delete 1 certificate and 1 private key from store MY? [y/N]";
        EXPECT_NE(result.output.find(question), std::string::npos) << result.output;
        EXPECT_EQ(held(), left);
    }
}

} // namespace
