#include "platform/ml/multi_array.h"

#include <gtest/gtest.h>

#include <cmath>

#include "platform/core/error.h"

namespace platform {
namespace {

TEST(MultiArrayTest, StridedViewReadsThroughItsStrides) {
  // A [2, 3] view over rows padded to 4 elements.
  std::vector<float> storage = {0, 1, 2, -1, 10, 11, 12, -1};
  auto v = MultiArray::wrap(storage.data(), {2, 3}, MLDataType::Float32, {4, 1});
  EXPECT_FALSE(v->isContiguous());
  EXPECT_EQ(v->count(), 6);
  EXPECT_EQ(v->extent(), 7);
  EXPECT_EQ(v->toFloats(), (std::vector<float>{0, 1, 2, 10, 11, 12}));
  v->at<float>({1, 2}) = 42;
  EXPECT_EQ(storage[6], 42);
  auto c = v->contiguousCopy(MLDataType::Float64);
  EXPECT_TRUE(c->isContiguous());
  EXPECT_EQ(c->at<double>({1, 2}), 42);
}

TEST(MultiArrayTest, OwningArrayRunsItsDeallocatorOnce) {
  int freed = 0;
  {
    auto a = MultiArray::wrap(new float[4], {4}, MLDataType::Float32, {1}, [&](void* p) {
      delete[] static_cast<float*>(p);
      ++freed;
    });
    auto b = a;
  }
  EXPECT_EQ(freed, 1);
}

TEST(MultiArrayTest, RefusesBadShapes) {
  float x = 0;
  EXPECT_THROW(MultiArray::make({-1}, MLDataType::Float32), Error);
  EXPECT_THROW(MultiArray::wrap(&x, {1, 1}, MLDataType::Float32, {1}), Error);
  EXPECT_THROW(MultiArray::fromFloats({1, 2, 3}, {2, 2}), Error);
}

TEST(MultiArrayTest, HalfPrecisionRoundTrips) {
  struct Case {
    float in;
    float out;
  } cases[] = {{0.f, 0.f},
               {1.f, 1.f},
               {-2.5f, -2.5f},
               {65504.f, 65504.f},
               {1e6f, INFINITY},
               {1.0009765625f, 1.0009765625f},
               {1.00048828125f, 1.f} /* halfway, rounds to even */,
               {5.9604645e-08f, 5.9604645e-08f} /* smallest subnormal */};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(halfToFloat(floatToHalf(c.in)), c.out);
  }
  EXPECT_TRUE(std::isnan(halfToFloat(floatToHalf(NAN))));
}

}  // namespace
}  // namespace platform
