/*
 * Defines the single shared instance of each modifier that the header declares extern. The
 * constinit specifier makes the build fail if an initialiser stops being constant, so a modifier
 * given a member that needs run-time construction is rejected here rather than becoming dependent
 * on initialisation order between translation units. It does not make the objects const, which
 * matters because modify() is a non-const member and could not be called on a const object.
 */
#include "karvolin/modifiers.h"

namespace Karvolin::Internal {

// Constant-initialised, so they exist before any code of any file runs.
constinit ToUpperModifier toUpperModifier;
constinit ToLowerModifier toLowerModifier;
constinit CapitalizeModifier capitalizeModifier;
constinit CatModifier catModifier;
constinit CountWordsModifier countWordsModifier;
constinit CountCharactersModifier countCharactersModifier;
constinit CountParagraphsModifier countParagraphsModifier;
constinit DefaultModifier defaultModifier;
constinit EscapeModifier escapeModifier;
constinit IndentModifier indentModifier;
constinit ReplaceModifier replaceModifier;
// A separate object from replaceModifier although its class derives from ReplaceModifier; the two
// share only the static replaceAll helper, no data.
constinit Nl2brModifier nl2brModifier;
constinit SpacifyModifier spacifyModifier;
constinit TruncateModifier truncateModifier;
constinit CountModifier countModifier;
constinit StrlenModifier strlenModifier;
constinit EmptyModifier emptyModifier;
constinit UcFirstModifier ucFirstModifier;
constinit TrimModifier trimModifier;
constinit RegexReplaceModifier regexReplaceModifier;
constinit SubStrModifier subStrModifier;
constinit StrStrModifier strStrModifier;
constinit StrPosModifier strPosModifier;
constinit NumberFormatModifier numberFormatModifier;
constinit DateFormatModifier dateFormatModifier;
constinit JsonencodeModifier jsonencodeModifier;
constinit JsondecodeModifier jsondecodeModifier;
constinit UrlencodeModifier urlencodeModifier;
constinit UrldecodeModifier urldecodeModifier;
constinit RangeModifier rangeModifier;
constinit Md5Modifier md5Modifier;
constinit Sha1Modifier sha1Modifier;
constinit Sha256Modifier sha256Modifier;
constinit Sha512Modifier sha512Modifier;
constinit Base64EncodeModifier base64EncodeModifier;
constinit Base64DecodeModifier base64DecodeModifier;

} // namespace Karvolin::Internal
