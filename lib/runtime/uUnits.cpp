// Module lifecycle.
#include "lib/runtime/uUnits.h"

#include <algorithm>

#include "lib/values/uMiscLean.h"

// The process-wide registry: null until the first UnitsAdd creates it, and null again after
// UnitsFinalize deletes it.
TUnits* Units = nullptr;

namespace {

// Destroys the global registry during static termination. Constructed at the first
// registration, so it is destroyed after everything constructed later.
struct TUnitsFinalizer {
  ~TUnitsFinalizer() { UnitsFinalize(); }
};

}  // namespace

// Calls OnDestroy while the object is still whole, then deletes it. TUnitToInitialize's destructor
// clears the slot only after this returns, so OnDestroy still finds the slot pointing at this
// unit.
void TUnit::Free() {
  OnDestroy();
  delete this;
}

// The class name is copied into DebugName at registration, so the entry can be named before its
// unit exists.
TUnitToInitialize::TUnitToInitialize(TUnitClass unitClass, TUnitSlot globalVariable,
                                     std::vector<std::u16string> unitsNeeded)
    : UnitsNeeded(std::move(unitsNeeded)),
      UnitClass(unitClass),
      GlobalVariable(globalVariable),
      DebugName(unitClass.Name) {}

// Frees the unit only if the slot holds one, and nulls the slot afterwards. An entry whose unit
// was never created, because the sort failed or Run stopped early, leaves its slot untouched.
TUnitToInitialize::~TUnitToInitialize() {
  UnitsNeeded.clear();
  if (TUnit* unit = GlobalVariable.Value()) {
    unit->Free();
    GlobalVariable.Assign(nullptr);
  }
}

// Pops from the back, so entries and their units go in the reverse of list order. After Run, units
// started as A, B, C are freed as C, B, A.
TUnits::~TUnits() {
  while (!UnitsToInitialize.empty()) UnitsToInitialize.pop_back();
}

// Appends without checking names, so a duplicate name adds a second entry. The order of Add calls
// matters only as the sort's tie-break.
void TUnits::Add(TUnitClass unitClass, TUnitSlot globalVariable,
                 std::initializer_list<std::u16string_view> unitsNeeded) {
  std::vector<std::u16string> needs(unitsNeeded.begin(), unitsNeeded.end());
  UnitsToInitialize.push_back(
      std::make_unique<TUnitToInitialize>(unitClass, globalVariable, std::move(needs)));
}

bool TUnits::SortUnitsByDependencies() {
  // The order is worked out on indexes and applied only when every registration has a place,
  // so a failure leaves the registrations as they were.
  std::vector<TUnitToInitialize*> remaining;
  for (const auto& entry : UnitsToInitialize) remaining.push_back(entry.get());
  std::vector<TUnitToInitialize*> sorted;

  // A need is met only by an already placed entry with exactly that name, compared
  // case-sensitively. An empty needs list is met at once, because all_of over nothing is true.
  auto isStarted = [&sorted](const std::u16string& name) {
    return std::any_of(sorted.begin(), sorted.end(), [&name](const TUnitToInitialize* entry) {
      return entry->UnitClass.Name == name;
    });
  };
  while (!remaining.empty()) {
    auto ready =
        std::find_if(remaining.begin(), remaining.end(), [&](const TUnitToInitialize* entry) {
          return std::all_of(entry->UnitsNeeded.begin(), entry->UnitsNeeded.end(), isStarted);
        });
    // No remaining entry can be placed. A two-way cycle, a module that needs itself and a name
    // nobody registered all end here.
    if (ready == remaining.end()) throw Exception(u"Circular dependency");
    sorted.push_back(*ready);
    // The search restarts at the head after each pick, so among ready entries the earliest
    // registration wins. C(needs A), A, B, D(needs B, C) sorts as A, C, B, D.
    remaining.erase(ready);
  }

  std::vector<std::unique_ptr<TUnitToInitialize>> reordered;
  for (TUnitToInitialize* entry : sorted) {
    auto owner = std::find_if(UnitsToInitialize.begin(), UnitsToInitialize.end(),
                              [entry](const auto& candidate) { return candidate.get() == entry; });
    reordered.push_back(std::move(*owner));
  }
  UnitsToInitialize = std::move(reordered);
  return true;
}

// Sorting comes first, so a circular dependency throws before any unit is created. Each unit is in
// its slot before its OnCreate runs. If OnCreate throws, the unit stays in its slot and later
// entries are never created.
void TUnits::Run() {
  SortUnitsByDependencies();
  for (auto& entry : UnitsToInitialize) {
    TUnit* unit = entry->UnitClass.Create();
    entry->GlobalVariable.Assign(unit);
    unit->OnCreate();
  }
}

void UnitsAdd(TUnitClass unitClass, TUnitSlot globalVariable,
              std::initializer_list<std::u16string_view> unitsNeeded) {
  static TUnitsFinalizer finalizer;
  // Created lazily, so registrations made during any unit's static initialisation find the
  // registry whatever the order.
  if (Units == nullptr) Units = new TUnits();
  Units->Add(unitClass, globalVariable, unitsNeeded);
}

// Deleting the registry frees every created unit in reverse order. Nulling the pointer makes a
// second call delete null, which does nothing.
void UnitsFinalize() {
  delete Units;
  Units = nullptr;
}
