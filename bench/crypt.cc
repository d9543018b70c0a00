// Digest and cipher time of the library's own code against NSS on the same
// input: MD5, SHA-256, AES-128/256-CBC decryption (raw blocks and through
// DecryptStream, as the parser reads encrypted streams) and RC4.

#include <benchmark/benchmark.h>

#include <nss.h>
#include <pk11pub.h>
#include <sechash.h>

#include <cstring>
#include <string>
#include <vector>

#include "bench/BenchReporter.h"
#include "syntax/Ciphers.h"
#include "syntax/Decrypt.h"
#include "syntax/Stream.h"

namespace {

// A multiple of 16, so the CBC loops run over 65536 whole blocks with no remainder and no padding.
constexpr size_t dataSize = 1 << 20;

const std::vector<unsigned char> &input()
{
    static std::vector<unsigned char> data = [] {
        std::vector<unsigned char> d(dataSize);
        for (size_t i = 0; i < d.size(); ++i) {
            // The product alone would repeat every 256 bytes; the shifted term changes the pattern
            // every 128. Byte 128 is 16768 + 1 = 16769, cut to 129.
            d[i] = static_cast<unsigned char>(i * 131 + (i >> 7));
        }
        return d;
    }();
    return data;
}

// Callers use a prefix of it: 16 bytes for AES-128 and RC4, all 32 for AES-256. Both libraries get
// the same bytes.
const unsigned char key[32] = { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32 };

// Starts NSS without a certificate database. The static keeps the result, so NSS is started once
// and a failure is remembered, not retried.
bool nssReady()
{
    static bool ready = NSS_NoDB_Init(nullptr) == SECSuccess;
    return ready;
}

// Call it after the timing loop, when the iteration count is final. It assumes that each iteration
// handles dataSize bytes.
void setBytes(benchmark::State &state)
{
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(dataSize));
}

void BM_Md5_veldrin(benchmark::State &state)
{
    unsigned char out[16];
    for (auto _ : state) {
        md5Digest(input().data(), int(dataSize), out);
        benchmark::DoNotOptimize(out);
    }
    setBytes(state);
}

void BM_Md5_nss(benchmark::State &state)
{
    if (!nssReady()) {
        // Returning before the loop leaves the benchmark marked as skipped, with no time for the
        // table.
        state.SkipWithError("NSS_NoDB_Init failed");
        return;
    }
    unsigned char out[16];
    for (auto _ : state) {
        HASH_HashBuf(HASH_AlgMD5, out, input().data(), dataSize);
        benchmark::DoNotOptimize(out);
    }
    setBytes(state);
}

void BM_Sha256_veldrin(benchmark::State &state)
{
    unsigned char out[32];
    for (auto _ : state) {
        sha256Digest(input().data(), int(dataSize), out);
        benchmark::DoNotOptimize(out);
    }
    setBytes(state);
}

void BM_Sha256_nss(benchmark::State &state)
{
    if (!nssReady()) {
        state.SkipWithError("NSS_NoDB_Init failed");
        return;
    }
    unsigned char out[32];
    for (auto _ : state) {
        HASH_HashBuf(HASH_AlgSHA256, out, input().data(), dataSize);
        benchmark::DoNotOptimize(out);
    }
    setBytes(state);
}

// The key is expanded in each iteration, so its cost is counted, just as nssCipher counts the
// creation of its context.
void aesCbcDecryptVeldrin(benchmark::State &state, int keyBytes)
{
    std::vector<unsigned char> out(dataSize);
    for (auto _ : state) {
        if (keyBytes == 16) {
            DecryptAESState s;
            aes128ExpandKey(&s, key, true);
            // Chaining starts from the same 16 bytes as the iv in nssCipher. It has to be set anew
            // for each pass, because decrypting a block moves it on.
            std::memset(s.cbc, 0, 16);
            for (size_t off = 0; off < dataSize; off += 16) {
                // The plain block is left in s.buf and the chaining value in s, so blocks must go
                // in order and each result be copied out before the next call overwrites it.
                aes128DecryptCbcBlock(&s, input().data() + off);
                std::memcpy(out.data() + off, s.buf, 16);
            }
        } else {
            DecryptAES256State s;
            aes256ExpandKey(&s, key, true);
            std::memset(s.cbc, 0, 16);
            for (size_t off = 0; off < dataSize; off += 16) {
                aes256DecryptCbcBlock(&s, input().data() + off);
                std::memcpy(out.data() + off, s.buf, 16);
            }
        }
        benchmark::DoNotOptimize(out.data());
    }
    setBytes(state);
}

// Slot, key and parameter are made once, outside the timing; a context is made per iteration.
// Whatever is acquired before the loop is released after it.
void nssCipher(benchmark::State &state, CK_MECHANISM_TYPE mechanism, int keyBytes, bool withIv)
{
    if (!nssReady()) {
        state.SkipWithError("NSS_NoDB_Init failed");
        return;
    }
    PK11SlotInfo *slot = PK11_GetBestSlot(mechanism, nullptr);
    SECItem keyItem = { siBuffer, const_cast<unsigned char *>(key), static_cast<unsigned>(keyBytes) };
    PK11SymKey *symKey = PK11_ImportSymKey(slot, mechanism, PK11_OriginUnwrap, CKA_DECRYPT, &keyItem, nullptr);
    unsigned char iv[16] = {};
    SECItem ivItem = { siBuffer, iv, sizeof(iv) };
    // CBC needs its IV wrapped as a mechanism parameter; RC4 takes none, hence the null.
    SECItem *param = PK11_ParamFromIV(mechanism, withIv ? &ivItem : nullptr);
    std::vector<unsigned char> out(dataSize);
    for (auto _ : state) {
        // A context carries the CBC chain or the RC4 keystream forward, so a reused one would
        // continue the last pass instead of starting over.
        PK11Context *ctx = PK11_CreateContextBySymKey(mechanism, CKA_DECRYPT, symKey, param);
        int outLen = 0;
        PK11_CipherOp(ctx, out.data(), &outLen, int(dataSize), input().data(), int(dataSize));
        PK11_DestroyContext(ctx, PR_TRUE);
        benchmark::DoNotOptimize(out.data());
    }
    SECITEM_FreeItem(param, PR_TRUE);
    PK11_FreeSymKey(symKey);
    PK11_FreeSlot(slot);
    setBytes(state);
}

void BM_Aes128CbcDecrypt_veldrin(benchmark::State &state)
{
    aesCbcDecryptVeldrin(state, 16);
}

void BM_Aes128CbcDecrypt_nss(benchmark::State &state)
{
    nssCipher(state, CKM_AES_CBC, 16, true);
}

void BM_Aes256CbcDecrypt_veldrin(benchmark::State &state)
{
    aesCbcDecryptVeldrin(state, 32);
}

void BM_Aes256CbcDecrypt_nss(benchmark::State &state)
{
    nssCipher(state, CKM_AES_CBC, 32, true);
}

void BM_Rc4_veldrin(benchmark::State &state)
{
    // A copy, because decryption works in place and input() is shared by all benchmarks.
    std::vector<unsigned char> buf(input());
    for (auto _ : state) {
        DecryptRC4State s;
        rc4InitKey(key, 16, &s);
        // Each pass works on the output of the last one. RC4 XORs the data with a keystream that
        // depends on the key alone, so the amount of work stays the same, and every second pass
        // restores the original bytes.
        rc4Crypt(&s, buf.data(), buf.size());
        benchmark::DoNotOptimize(buf.data());
    }
    setBytes(state);
}

void BM_Rc4_nss(benchmark::State &state)
{
    nssCipher(state, CKM_RC4, 16, false);
}

// The parser's path: a DecryptStream over a memory stream, read byte by byte.
void decryptStream(benchmark::State &state, CryptAlgorithm algo, int keyLength)
{
    const auto *bytes = reinterpret_cast<const char *>(input().data());
    for (auto _ : state) {
        // Built anew in each iteration, since reading to EOF uses the stream up. Construction and
        // reset are thus part of the time.
        DecryptStream s(new MemStream(bytes, 0, dataSize, Object::null()), key, algo, keyLength, { 12, 0 });
        s.reset();
        int sum = 0;
        for (int c; (c = s.getChar()) != EOF;) {
            // Adding up the characters keeps the reads in use. At most 255 * 1048576 = 267386880,
            // which fits an int.
            sum += c;
        }
        benchmark::DoNotOptimize(sum);
    }
    // The rate counts the encrypted bytes put in, not the characters that come out.
    setBytes(state);
}

void BM_DecryptStreamAes128_veldrin(benchmark::State &state)
{
    decryptStream(state, CryptAlgorithm::aes128, 16);
}

void BM_DecryptStreamRc4_veldrin(benchmark::State &state)
{
    decryptStream(state, CryptAlgorithm::rc4, 16);
}

} // namespace

// Name replaces the function's name. The part before the slash must match a name given to the
// reporter in main, and the part after it must be the same for both libraries.
BENCHMARK(BM_Md5_veldrin)->Name("veldrin/md5")->Apply(comparedRuns);
BENCHMARK(BM_Md5_nss)->Name("nss/md5")->Apply(comparedRuns);
BENCHMARK(BM_Sha256_veldrin)->Name("veldrin/sha256")->Apply(comparedRuns);
BENCHMARK(BM_Sha256_nss)->Name("nss/sha256")->Apply(comparedRuns);
BENCHMARK(BM_Aes128CbcDecrypt_veldrin)->Name("veldrin/aes128-cbc-decrypt")->Apply(comparedRuns);
BENCHMARK(BM_Aes128CbcDecrypt_nss)->Name("nss/aes128-cbc-decrypt")->Apply(comparedRuns);
BENCHMARK(BM_Aes256CbcDecrypt_veldrin)->Name("veldrin/aes256-cbc-decrypt")->Apply(comparedRuns);
BENCHMARK(BM_Aes256CbcDecrypt_nss)->Name("nss/aes256-cbc-decrypt")->Apply(comparedRuns);
BENCHMARK(BM_Rc4_veldrin)->Name("veldrin/rc4")->Apply(comparedRuns);
BENCHMARK(BM_Rc4_nss)->Name("nss/rc4")->Apply(comparedRuns);
// Through DecryptStream; NSS has no counterpart, so these stay out of the table.
BENCHMARK(BM_DecryptStreamAes128_veldrin)->Name("veldrin/decrypt-stream-aes128")->Apply(comparedRuns);
BENCHMARK(BM_DecryptStreamRc4_veldrin)->Name("veldrin/decrypt-stream-rc4")->Apply(comparedRuns);

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    BenchReporter reporter("veldrin", "nss");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
