// Two dictionaries compared by name (mdconv/compare.h): both read into their contents
// (dictionary_contents.h), then object by object and fact by fact.
#include "mdconv/compare.h"

#include <string.h>

#include <exception>
#include <new>

#include "dictionary_contents.h"
#include "findings.h"
#include "messages.h"
#include "qx/metadata/build.h"
#include "scratch.h"
#include "security/password_record.h"

namespace mdconv {
namespace {

// Texts longer than this are not shown in a line, only their sizes.
constexpr size_t kLongestShownText = 60;

// A line of the comparison as UTF-8: its bytes are the dictionary's (the default encoding).
std::string utf8(const std::string& line) {
  return messageText(line).toBytes("UTF-8");
}

// A failure that stops the comparison, with its reason.
struct CannotTell {
  int32_t status;
  std::string why;
};

// The password of a stored record, decoded into *plain: 0 ("" for an empty record, no password),
// QX_E_INVALIDARG for a record that cannot be read, or the crypto provider's failure.
int32_t passwordOf(const std::string& record, std::string* plain) {
  plain->clear();
  if (record.empty()) return 0;
  const auto* bytes = reinterpret_cast<const uint8_t*>(record.data());
  if (record.size() == qx::security::kPasswordRecordBytes)
    return qx::security::readLongPasswordRecord(bytes, record.size(), *plain);
  return qx::security::readTraditionalRecord(bytes, record.size(), *plain);
}

// Whether two stored records hold the same password; the plain passwords live only here and are
// wiped before it returns. Throws CannotTell when the crypto provider cannot decode them.
bool samePassword(const std::string& a, const std::string& b) {
  if (a == b) return true;
  std::string plainA, plainB;
  const int32_t statusA = passwordOf(a, &plainA);
  const int32_t statusB = passwordOf(b, &plainB);
  const bool same = statusA == 0 && statusB == 0 && plainA == plainB;
  explicit_bzero(plainA.data(), plainA.size());
  explicit_bzero(plainB.data(), plainB.size());
  for (int32_t status : {statusA, statusB})
    if (status != 0 && status != QX_E_INVALIDARG)
      throw CannotTell{status,
                       "the passwords cannot be decoded: " + qx::metadata::statusWords(status)};
  return same;
}

bool sameFact(const Fact& a, const Fact& b) {
  return a.kind == FactKind::kPassword ? samePassword(a.value, b.value) : a.value == b.value;
}

// A difference found, before it is put in words: the object, the side it is only on (1 or 2; 0
// both), and with 0 the index of the fact that differs.
struct Found {
  ObjectKey key;
  int onlyIn = 0;
  size_t fact = 0;
};

// The differences between two contents, by kind of object and then by name.
std::vector<Found> differencesOf(const DictionaryContents& a, const DictionaryContents& b) {
  std::vector<Found> found;
  auto ia = a.objects.begin();
  auto ib = b.objects.begin();
  while (ia != a.objects.end() || ib != b.objects.end()) {
    if (ib == b.objects.end() || (ia != a.objects.end() && ia->first < ib->first)) {
      found.push_back({ia->first, 1});
      ++ia;
    } else if (ia == a.objects.end() || ib->first < ia->first) {
      found.push_back({ib->first, 2});
      ++ib;
    } else {
      // The same kind of object has the same facts in the same order.
      const std::vector<Fact>& fa = ia->second;
      const std::vector<Fact>& fb = ib->second;
      for (size_t i = 0; i < fa.size() && i < fb.size(); ++i)
        if (!sameFact(fa[i], fb[i])) found.push_back({ia->first, 0, i});
      ++ia;
      ++ib;
    }
  }
  return found;
}

// A difference in words.
Difference described(const Found& f, const DictionaryContents& a, const DictionaryContents& b,
                     const DictionarySide& first, const DictionarySide& second) {
  const std::string& object = f.key.second;
  Difference d;
  d.object = utf8(object);
  d.onlyIn = f.onlyIn;
  if (f.onlyIn != 0) {
    d.text = utf8(object + ": only in " + (f.onlyIn == 1 ? first : second).label);
    return d;
  }
  const Fact& fa = a.objects.at(f.key)[f.fact];
  const Fact& fb = b.objects.at(f.key)[f.fact];
  d.fact = fa.name;
  std::string line = object + ": " + fa.name;
  if (fa.kind == FactKind::kPassword) {
    line += " differs";
  } else if (fa.kind == FactKind::kText &&
             (fa.value.size() > kLongestShownText || fb.value.size() > kLongestShownText)) {
    line += " differs (" + std::to_string(fa.value.size()) + " bytes in " + first.label + ", " +
            std::to_string(fb.value.size()) + " bytes in " + second.label + ")";
  } else {
    auto shown = [](const Fact& fact) {
      return fact.kind == FactKind::kText ? "\"" + shownBytes(fact.value) + "\"" : fact.value;
    };
    d.first = utf8(shown(fa));
    d.second = utf8(shown(fb));
    line += " " + shown(fa) + " in " + first.label + ", " + shown(fb) + " in " + second.label;
  }
  d.text = utf8(line);
  return d;
}

void describeAll(const std::vector<Found>& found, const DictionaryContents& a,
                 const DictionaryContents& b, const DictionarySide& first,
                 const DictionarySide& second, DictionaryComparison* result) {
  for (const Found& f : found) result->differences.push_back(described(f, a, b, first, second));
}

// Keeps the line of the last finding of a conversion: the reason it failed, when it fails.
class LastFinding : public FindingSink {
 public:
  void add(const Finding& finding) override {
    m_text = messageOf(finding.message, finding.args).toBytes("UTF-8");
  }
  const std::string& text() const { return m_text; }

 private:
  std::string m_text;
};

int32_t failed(int32_t status, const std::string& why, DictionaryComparison* result) {
  result->differences.clear();
  result->failure = why;
  return status < 0 ? status : QX_E_FAIL;
}

// Reads a dictionary; throws CannotTell when it cannot be read whole.
void read(const std::string& dir, int32_t gen, DictionaryContents* contents) {
  std::string why;
  if (const int32_t status = readDictionary(dir, gen, contents, &why); status != 0)
    throw CannotTell{status, why};
}

// What a conversion of the dictionary of generation `sourceGen` in `dir` gives now, run into a
// scratch directory that is gone when it returns; throws CannotTell when it fails. `what` names
// the dictionary converted, for the reason.
void readConversion(int32_t sourceGen, const std::string& dir, bool secured, const char* what,
                    DictionaryContents* contents) {
  LastFinding sink;
  ScratchConversion scratch;
  std::string why;
  const int32_t status = scratch.run(sourceGen, dir, secured, &sink, &why);
  if (scratch.directory().empty()) throw CannotTell{status, why};
  if (status != 0)
    throw CannotTell{status,
                     std::string(what) + " cannot be converted: " +
                         (sink.text().empty() ? qx::metadata::statusWords(status) : sink.text())};
  read(scratch.directory(), 3 - sourceGen, contents);
}

// Runs `body`, turning what stops it into a failed result.
template <typename F>
int32_t guarded(DictionaryComparison* result, F body) {
  *result = DictionaryComparison{};
  try {
    body();
    return 0;
  } catch (const CannotTell& e) {
    return failed(e.status, utf8(e.why), result);
  } catch (const std::bad_alloc&) {
    return failed(QX_E_OUTOFMEMORY, "out of memory", result);
  } catch (const std::exception& e) {
    return failed(QX_E_FAIL, e.what(), result);
  }
}

}  // namespace

int32_t compareDictionaries(const DictionarySide& first, const DictionarySide& second,
                            DictionaryComparison* result) {
  return guarded(result, [&]() {
    DictionaryContents a, b;
    read(first.dir, first.generation, &a);
    read(second.dir, second.generation, &b);
    describeAll(differencesOf(a, b), a, b, first, second, result);
  });
}

int32_t compareGenerations(const std::string& dir, DictionaryComparison* result) {
  return compareDictionaries({dir, 1, "generation 1"}, {dir, 2, "generation 2"}, result);
}

// The target is compared with a conversion of the dictionary in use. What the conversion itself
// adds or cannot carry is no difference: an object of the conversion that the dictionary in use
// does not hold (the rights rows it makes), and an object of the target that a conversion of the
// target would not carry either (system rows, rows the other generation cannot hold: a target
// made before the dictionary in use, as when going back to it).
int32_t compareWithConversion(int32_t targetGen, const std::string& dir, bool secured,
                              DictionaryComparison* result) {
  if (targetGen != 1 && targetGen != 2) {
    *result = DictionaryComparison{};
    return failed(QX_E_INVALIDARG, "no such generation", result);
  }
  const int32_t inUseGen = 3 - targetGen;
  const DictionarySide converted{dir, targetGen, "the dictionary in use"};
  const DictionarySide target{dir, targetGen, "the target dictionary"};
  return guarded(result, [&]() {
    DictionaryContents inUse, now, made;
    read(dir, inUseGen, &inUse);
    readConversion(inUseGen, dir, secured, "the dictionary in use", &now);
    read(dir, targetGen, &made);
    std::vector<Found> found = differencesOf(now, made);
    DictionaryContents carried;
    for (const Found& f : found)
      if (f.onlyIn == 2) {
        readConversion(targetGen, dir, secured, "the target dictionary", &carried);
        break;
      }
    std::vector<Found> kept;
    for (const Found& f : found) {
      const DictionaryContents& holder = f.onlyIn == 2 ? carried : inUse;
      if (holder.objects.count(f.key) != 0) kept.push_back(f);
    }
    describeAll(kept, now, made, converted, target, result);
  });
}

}  // namespace mdconv
