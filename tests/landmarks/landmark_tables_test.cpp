// The fifteen point tables of a constructed landmarker: values and the properties the refinement and
// the region groups rely on.
#include <algorithm>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runner_events.h"
#include "face_landmarker.h"

namespace {

using Table = std::vector<int32_t>;

// Arrays of different lengths are different types, so each one is copied into a vector; only then
// can the fifteen tables share one list and be compared, sliced and printed alike.
template <size_t N>
Table toTable(const std::array<int32_t, N>& a) {
  return Table(a.begin(), a.end());
}

// The tables of the object, by field name, in field order.
std::vector<std::pair<std::string, Table>> tablesOf(const fl::FaceLandmarker& lm) {
  // The order has to match kExpected entry for entry, because the comparison pairs the two lists
  // by position and checks the names as it goes.
  return {
      {"contourIndices", toTable(lm.contourIndices)},
      {"leftBrowIndices", toTable(lm.leftBrowIndices)},
      {"rightBrowIndices", toTable(lm.rightBrowIndices)},
      {"leftEyeIndices", toTable(lm.leftEyeIndices)},
      {"rightEyeIndices", toTable(lm.rightEyeIndices)},
      {"leftEyeAreaIndices", toTable(lm.leftEyeAreaIndices)},
      {"rightEyeAreaIndices", toTable(lm.rightEyeAreaIndices)},
      {"noseIndices", toTable(lm.noseIndices)},
      {"lipsIndices", toTable(lm.lipsIndices)},
      {"lipsRefineIndices", toTable(lm.lipsRefineIndices)},
      {"leftEyeRefineIndices", toTable(lm.leftEyeRefineIndices)},
      {"rightEyeRefineIndices", toTable(lm.rightEyeRefineIndices)},
      {"irisIndices", toTable(lm.irisIndices)},
      {"leftIrisDepthIndices", toTable(lm.leftIrisDepthIndices)},
      {"rightIrisDepthIndices", toTable(lm.rightIrisDepthIndices)},
  };
}

// Reads whitespace-separated numbers until an extraction fails, so "33 7 163" gives three entries
// and an empty text gives an empty table. A comma would end the reading early, which is why the
// lists from the network notes have theirs replaced first.
Table parse(const std::string& text) {
  Table t;
  std::istringstream in(text);
  for (int32_t v; in >> v;) t.push_back(v);
  return t;
}

// A second copy, kept in another form than the library's so that a slip in either shows.
const std::vector<std::pair<std::string, std::string>> kExpected = {
    {"contourIndices", "162 127 234 93 132 58 172 136 150 149 176 148 152 377 400 378 379 365 397 288 361 323 454 356 389"},
    {"leftBrowIndices", "70 63 105 66 107 55 65 52 53"},
    {"rightBrowIndices", "336 296 334 293 300 283 282 295 285"},
    {"leftEyeIndices", "33 246 161 160 159 158 157 173 133 155 154 153 145 144 163 7 468 471 470 469 472"},
    {"rightEyeIndices", "362 398 384 385 386 387 388 466 263 249 390 373 374 380 381 382 473 476 475 474 477"},
    {"leftEyeAreaIndices", "70 63 105 66 107 55 65 52 53 33 246 161 160 159 158 157 173 133 155 154 153 145 144 163 7 468 471 470 469 472"},
    {"rightEyeAreaIndices", "336 296 334 293 300 283 282 295 285 362 398 384 385 386 387 388 466 263 249 390 373 374 380 381 382 473 476 475 474 477"},
    {"noseIndices", "8 168 6 197 195 5 4 236 198 209 49 129 64 98 97 2 326 327 294 278 279 429 420 456"},
    {"lipsIndices", "61 185 40 39 37 0 267 269 270 409 291 375 321 405 314 17 84 181 91 146 78 191 80 81 82 13 312 311 310 415 308 324 318 402 317 14 87 178 88 95"},
    {"lipsRefineIndices", "61 146 91 181 84 17 314 405 321 375 291 185 40 39 37 0 267 269 270 409 78 95 88 178 87 14 317 402 318 324 308 191 80 81 82 13 312 311 310 415 76 77 90 180 85 16 315 404 320 307 306 184 74 73 72 11 302 303 304 408 62 96 89 179 86 15 316 403 319 325 292 183 42 41 38 12 268 271 272 407"},
    {"leftEyeRefineIndices", "33 7 163 144 145 153 154 155 133 246 161 160 159 158 157 173 130 25 110 24 23 22 26 112 243 247 30 29 27 28 56 190 226 31 228 229 230 231 232 233 244 113 225 224 223 222 221 189 35 124 46 53 52 65 143 111 117 118 119 120 121 128 245 156 70 63 105 66 107 55 193"},
    {"rightEyeRefineIndices", "263 249 390 373 374 380 381 382 362 466 388 387 386 385 384 398 359 255 339 254 253 252 256 341 463 467 260 259 257 258 286 414 446 261 448 449 450 451 452 453 464 342 445 444 443 442 441 413 265 353 276 283 282 295 372 340 346 347 348 349 350 357 465 383 300 293 334 296 336 285 417"},
    {"irisIndices", "468 469 470 471 472 473 474 475 476 477"},
    {"leftIrisDepthIndices", "33 7 163 144 145 153 154 155 133 246 161 160 159 158 157 173"},
    {"rightIrisDepthIndices", "263 249 390 373 374 380 381 382 362 466 388 387 386 385 384 398"},
};

// Lookups through operator[] need the exact field name: an unknown name yields an empty table, and
// a loop over that checks nothing.
std::map<std::string, Table> byName(const fl::FaceLandmarker& lm) {
  std::map<std::string, Table> m;
  for (auto& [name, t] : tablesOf(lm)) m[name] = t;
  return m;
}

bool contains(const Table& t, int32_t v) { return std::find(t.begin(), t.end(), v) != t.end(); }

TEST(LandmarkTables, EveryEntryMatchesTheSecondCopyForAnyThreadCount) {
  for (int32_t threads : {1, 2}) {
    fl::FaceLandmarker lm(threads);
    EXPECT_EQ(lm.threadCount, threads);
    auto tables = tablesOf(lm);
    // Fatal, since the loop below uses the same index into both lists.
    ASSERT_EQ(tables.size(), kExpected.size());
    size_t total = 0;
    for (size_t i = 0; i < tables.size(); ++i) {
      EXPECT_EQ(tables[i].first, kExpected[i].first);
      EXPECT_EQ(tables[i].second, parse(kExpected[i].second)) << tables[i].first;
      total += tables[i].second.size();
    }
    // The sum of all table lengths: 25 + 2 * 9 + 2 * 21 + 2 * 30 + 24 + 40 + 80 + 2 * 71 + 10 + 2
    // * 16 = 473. It is unrelated to point 473, the first of the right iris.
    EXPECT_EQ(total, 473u);
  }
}

TEST(LandmarkTables, ConstructionSetsTheNormalisation) {
  fl::FaceLandmarker lm(1);
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(lm.meanValues, (std::array<float, 3>{0.0f, 0.0f, 0.0f}));
  EXPECT_EQ(lm.normValues, (std::array<float, 3>{255.0f, 255.0f, 255.0f}));
}

// The landmarker loads its network once when built and gives it back once when destroyed.
TEST(LandmarkTables, LandmarkerLoadsOnceAndTearsDownOnce) {
  // Created before the landmarker so that the load in its constructor is counted, and outside the
  // inner scope so that it is still there to see the teardown when that scope ends.
  fltest::RunnerEvents events;
  {
    fl::FaceLandmarker lm(1);
    EXPECT_EQ(events.loaded, 1);
    EXPECT_EQ(events.tornDown, 0);
  }
  EXPECT_EQ(events.loaded, 1);
  EXPECT_EQ(events.tornDown, 1);
}

// The refine tables are the subsets the network's attention crops are built from, so the network
// file's own lists are a third, independent source.
TEST(LandmarkTables, RefineTablesEqualTheNetworkSubsetLists) {
  // The notes sit beside the directory of the upstream network files.
  std::string model = FL_LANDMARK_TFLITE_PATH;
  // Drops the file name and steps up one directory: "a/b/net.tflite" leads to
  // "a/b/../landmark-network.md".
  const std::string path = model.substr(0, model.rfind('/')) + "/../landmark-network.md";
  std::ifstream in(path);
  // Without the notes only this third comparison is skipped; the refine tables are still checked
  // against kExpected.
  if (!in) GTEST_SKIP() << "no network notes at " << path;
  std::stringstream text;
  text << in.rdbuf();
  const std::string doc = text.str();
  // Finds the bullet with this label and takes the comma-separated list between its backquotes. A
  // label that is not found records a failure and returns an empty table, so the remaining subsets
  // are still compared.
  auto subset = [&](const std::string& label) {
    std::smatch m;
    const std::regex re("\\* " + label + ": `([0-9,]+)`");
    EXPECT_TRUE(std::regex_search(doc, m, re)) << label;
    std::string list = m.size() > 1 ? m[1].str() : "";
    std::replace(list.begin(), list.end(), ',', ' ');
    return parse(list);
  };
  fl::FaceLandmarker lm(1);
  EXPECT_EQ(toTable(lm.lipsRefineIndices), subset("lips"));
  EXPECT_EQ(toTable(lm.leftEyeRefineIndices), subset("left eye"));
  EXPECT_EQ(toTable(lm.rightEyeRefineIndices), subset("right eye"));
}

TEST(LandmarkTables, EntriesInRangeAndNoneTwiceWithinATable) {
  fl::FaceLandmarker lm(1);
  for (auto& [name, t] : tablesOf(lm)) {
    // A new set for each table, because different tables may share points: 70 is in both the left
    // brow and the left eye area. Only a repeat within one table makes insert report false.
    std::set<int32_t> seen;
    for (int32_t v : t) {
      EXPECT_GE(v, 0) << name;
      EXPECT_LT(v, fl::kLandmarkCount) << name;
      EXPECT_TRUE(seen.insert(v).second) << name << " holds " << v << " twice";
    }
  }
}

TEST(LandmarkTables, NoPointIsRefinedTwiceAndIrisPointsOnlyByTheIrisTable) {
  fl::FaceLandmarker lm(1);
  auto m = byName(lm);
  // Maps each point to the first table that lists it. Since emplace leaves an existing entry
  // alone, a clash can name both tables; two owners would mean two network outputs competing for
  // one point's x and y.
  std::map<int32_t, std::string> owner;
  for (const char* name : {"lipsRefineIndices", "leftEyeRefineIndices", "rightEyeRefineIndices",
                           "irisIndices"}) {
    for (int32_t v : m[name]) {
      auto [it, fresh] = owner.emplace(v, name);
      EXPECT_TRUE(fresh) << v << " in " << name << " and " << it->second;
    }
  }
  // Iris depths are averaged from mesh z values, and the mesh has 468 points of three values each.
  // Entry 468 would read index 3 * 468 + 2 = 1406, beyond the 1404 values.
  for (const char* name : {"lipsRefineIndices", "leftEyeRefineIndices", "rightEyeRefineIndices",
                           "leftIrisDepthIndices", "rightIrisDepthIndices"}) {
    for (int32_t v : m[name]) EXPECT_LT(v, fl::kMeshPointCount) << name;
  }
  // The order counts too: the iris outputs are placed by position, the left one on 468 to 472 and
  // the right one on 473 to 477.
  Table iris(10);
  for (int32_t k = 0; k < 10; ++k) iris[k] = 468 + k;
  EXPECT_EQ(m["irisIndices"], iris);
}

TEST(LandmarkTables, DepthTablesAreTheEyelidContours) {
  fl::FaceLandmarker lm(1);
  auto m = byName(lm);
  for (auto side : {std::make_pair("left", 468), std::make_pair("right", 473)}) {
    const std::string s = side.first;
    const Table& depth = m[s + "IrisDepthIndices"];
    const Table& refine = m[s + "EyeRefineIndices"];
    const Table& eye = m[s + "EyeIndices"];
    // Compared in order, not just as a set, because the iris depth is a float sum in table order
    // and its rounding depends on that order.
    EXPECT_EQ(depth, Table(refine.begin(), refine.begin() + 16)) << s;
    // The eye group holds the same 16 points in its own order, then its iris.
    EXPECT_EQ(std::set<int32_t>(depth.begin(), depth.end()), std::set<int32_t>(eye.begin(), eye.begin() + 16))
        << s;
    // The eye group runs once around the lid (33, 246, 161, ...), while the depth table takes one
    // lid and then the other (33, 7, 163, ...). The two therefore cannot stand in for each other,
    // although they hold the same points.
    EXPECT_NE(depth, Table(eye.begin(), eye.begin() + 16)) << s;
    const int32_t c = side.second;
    // After the lid come the iris points with the second and fourth exchanged: 468, 471, 470, 469,
    // 472 on the left.
    EXPECT_EQ(Table(eye.begin() + 16, eye.end()), (Table{c, c + 3, c + 2, c + 1, c + 4})) << s;
  }
}

TEST(LandmarkTables, GroupPointsLieInTheTablesThatRefineThem) {
  fl::FaceLandmarker lm(1);
  auto m = byName(lm);
  // Membership is enough here, as the groups have their own order and may be smaller than the
  // refine table. Brow point 70, for example, sits at position 64 of the left eye table and so
  // gets its x and y from the eye output instead of the mesh.
  for (int32_t v : m["leftBrowIndices"]) EXPECT_TRUE(contains(m["leftEyeRefineIndices"], v)) << v;
  for (int32_t v : m["rightBrowIndices"]) EXPECT_TRUE(contains(m["rightEyeRefineIndices"], v)) << v;
  for (int32_t v : m["lipsIndices"]) EXPECT_TRUE(contains(m["lipsRefineIndices"], v)) << v;
}

TEST(LandmarkTables, EyeAreasAreBrowThenEye) {
  fl::FaceLandmarker lm(1);
  auto m = byName(lm);
  for (std::string s : {"left", "right"}) {
    // A copy, so appending the eye leaves the brow table in the map unchanged; 9 brow points and
    // 21 eye points make the 30 of the area.
    Table area = m[s + "BrowIndices"];
    area.insert(area.end(), m[s + "EyeIndices"].begin(), m[s + "EyeIndices"].end());
    EXPECT_EQ(m[s + "EyeAreaIndices"], area) << s;
  }
}

// Point 0 is a landmark like any other, not an end marker.
TEST(LandmarkTables, PointZeroIsAnOrdinaryEntry) {
  fl::FaceLandmarker lm(1);
  // A loop that stopped at 0 would handle only 5 of the 40 lips points here, and only 15 of the 80
  // in the refine table.
  EXPECT_EQ(lm.lipsIndices[5], 0);
  EXPECT_EQ(lm.lipsRefineIndices[15], 0);
  // The last entries are real points, 95 and 407, so neither table ends in zero padding and its
  // full length is to be used.
  EXPECT_NE(lm.lipsIndices.back(), 0);
  EXPECT_NE(lm.lipsRefineIndices.back(), 0);
}

}  // namespace
