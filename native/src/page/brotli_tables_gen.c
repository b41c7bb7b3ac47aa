/* Build-time tool: writes the Brotli format's fixed data (the static dictionary, its word
 * transforms and the literal context lookup) as a C++ source file for the built-in decoder. The
 * data is read from the system's libbrotlicommon, so the decoder and the system library share one
 * copy of the format's tables rather than a second transcription of them. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The shapes libbrotlicommon hands out (the library's public ABI for these two calls). */
typedef struct {
  uint8_t size_bits_by_length[32];
  uint32_t offsets_by_length[32];
  size_t data_size;
  const uint8_t* data;
} Dictionary;

typedef struct {
  uint16_t prefix_suffix_size;
  const uint8_t* prefix_suffix;
  const uint16_t* prefix_suffix_map;
  uint32_t num_transforms;
  const uint8_t* transforms; /* prefix id, type, suffix id */
  const uint8_t* params;
  int16_t cut_off_transforms[10];
} Transforms;

extern const Dictionary* BrotliGetDictionary(void);
extern const Transforms* BrotliGetTransforms(void);
extern int BrotliTransformDictionaryWord(uint8_t* dst, const uint8_t* word, int len,
                                         const Transforms* transforms, int transform_idx);
extern const uint8_t _kBrotliContextLookupTable[2048];

/* RFC 7932's upper-casing step on one UTF-8 character; returns its length. */
static int upper(uint8_t* p, int n) {
  if (p[0] < 192) {
    if (p[0] >= 'a' && p[0] <= 'z') p[0] ^= 32;
    return 1;
  }
  if (p[0] < 224) {
    if (n > 1) p[1] ^= 32;
    return 2;
  }
  if (n > 2) p[2] ^= 5;
  return 3;
}

static void fail(const char* what) {
  fprintf(stderr, "brotli_tables_gen: %s\n", what);
  exit(1);
}

static void bytes(FILE* out, const char* name, const uint8_t* p, size_t n) {
  fprintf(out, "extern const unsigned char %s[%zu] = {", name, n);
  for (size_t i = 0; i < n; ++i) fprintf(out, "%s%u,", i % 24 ? "" : "\n", p[i]);
  fprintf(out, "\n};\n");
}

/* The prefix or suffix string with the given id: a length byte, then the bytes. */
static const uint8_t* affix(const Transforms* t, int id, int* len) {
  const uint8_t* p = t->prefix_suffix + t->prefix_suffix_map[id];
  *len = p[0];
  return p + 1;
}

int main(int argc, char** argv) {
  if (argc != 2) fail("usage: brotli_tables_gen OUTPUT.cpp");
  const Dictionary* d = BrotliGetDictionary();
  const Transforms* t = BrotliGetTransforms();
  if (!d || !d->data || d->data_size != 122784) fail("unexpected dictionary");
  if (!t || t->num_transforms != 121) fail("unexpected transform table");
  for (int i = 0; i < t->prefix_suffix_size;) {
    if (t->prefix_suffix[i] > 8) fail("a transform affix longer than the decoder holds");
    i += t->prefix_suffix[i] + 1;
  }

  /* Every transform is written out as (type, prefix, suffix), checked against the library's own
   * application of it to a sample word, so a misread table cannot go unnoticed. */
  static const uint8_t sample[] = "sample words";
  for (uint32_t i = 0; i < t->num_transforms; ++i) {
    int type = t->transforms[i * 3 + 1], plen, slen;
    const uint8_t* prefix = affix(t, t->transforms[i * 3], &plen);
    const uint8_t* suffix = affix(t, t->transforms[i * 3 + 2], &slen);
    if (type > 20) fail("transform type outside RFC 7932");
    uint8_t expect[64], got[64];
    int n = BrotliTransformDictionaryWord(expect, sample, 12, t, (int)i);
    int m = 0, wlen = 12, skip = 0;
    memcpy(got, prefix, (size_t)plen);
    m = plen;
    if (type >= 1 && type <= 9) wlen -= type;
    if (type >= 12) skip = type - 11, wlen -= skip;
    memcpy(got + m, sample + skip, (size_t)wlen);
    if (type == 10) upper(got + m, wlen);
    if (type == 11)
      for (int k = 0; k < wlen;) k += upper(got + m + k, wlen - k);
    m += wlen;
    memcpy(got + m, suffix, (size_t)slen);
    m += slen;
    if (n != m || memcmp(expect, got, (size_t)n) != 0) fail("transform table misread");
  }

  FILE* out = fopen(argv[1], "w");
  if (!out) fail("cannot write the output");
  fprintf(out,
          "// Generated at build time from libbrotlicommon by brotli_tables_gen. Do not edit.\n");
  fprintf(out, "#include \"page/brotli_decode.h\"\n\nnamespace tolvane::page::brotli_tables {\n\n");
  bytes(out, "dictionary", d->data, d->data_size);
  fprintf(out, "extern const unsigned char size_bits_by_length[32] = {");
  for (int i = 0; i < 32; ++i) fprintf(out, "%u,", d->size_bits_by_length[i]);
  fprintf(out, "};\nextern const unsigned offsets_by_length[32] = {");
  for (int i = 0; i < 32; ++i) fprintf(out, "%u,", d->offsets_by_length[i]);
  fprintf(out, "};\n");
  bytes(out, "context_lookup", _kBrotliContextLookupTable, 2048);
  /* Transforms: type, then the prefix and the suffix, each as a string literal. */
  fprintf(out, "extern const Transform transforms[121] = {\n");
  for (uint32_t i = 0; i < t->num_transforms; ++i) {
    int plen, slen;
    const uint8_t* prefix = affix(t, t->transforms[i * 3], &plen);
    const uint8_t* suffix = affix(t, t->transforms[i * 3 + 2], &slen);
    fprintf(out, "  {%u, {", t->transforms[i * 3 + 1]);
    for (int k = 0; k < plen; ++k) fprintf(out, "%u,", prefix[k]);
    fprintf(out, "}, %d, {", plen);
    for (int k = 0; k < slen; ++k) fprintf(out, "%u,", suffix[k]);
    fprintf(out, "}, %d},\n", slen);
  }
  fprintf(out, "};\n\n}  // namespace tolvane::page::brotli_tables\n");
  if (fclose(out) != 0) fail("cannot write the output");
  return 0;
}
