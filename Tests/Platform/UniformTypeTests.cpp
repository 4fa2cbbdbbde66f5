/*
 * Looks types up by filename extension, MIME type or identifier, and asks whether one type
 * conforms to another. Unknown or empty input gives an empty result, which must be checked before
 * it is dereferenced.
 */
#include <gtest/gtest.h>

#include "Platform/UniformType.h"

using velloran::UniformType;

TEST(UniformType, LooksUpExtensionsAndMIMETypes) {
    EXPECT_EQ(UniformType::fromFilenameExtension("jpg")->identifier, "public.jpeg");
    EXPECT_EQ(UniformType::fromFilenameExtension("JPEG")->identifier, "public.jpeg");
    // The preferred extension need not be the one asked for: jpg comes back as jpeg.
    EXPECT_EQ(UniformType::fromFilenameExtension("jpg")->preferredFilenameExtension, "jpeg");
    EXPECT_EQ(UniformType::fromMIMEType("image/svg+xml")->identifier, "public.svg-image");
    EXPECT_EQ(UniformType::fromIdentifier("public.svg-image")->preferredMIMEType, "image/svg+xml");
    EXPECT_FALSE(UniformType::fromFilenameExtension(""));
    EXPECT_FALSE(UniformType::fromFilenameExtension("xyz"));
    EXPECT_FALSE(UniformType::fromMIMEType("image/x-unknown"));
}

TEST(UniformType, ConformsAlongItsParents) {
    auto png = *UniformType::fromFilenameExtension("png");
    auto text = *UniformType::fromFilenameExtension("txt");
    // Conformance runs upwards and includes the type itself: png reaches image and data, but data
    // does not reach image.
    EXPECT_TRUE(png.conforms(UniformType::image()));
    EXPECT_TRUE(png.conforms(UniformType::data()));
    EXPECT_TRUE(UniformType::image().conforms(UniformType::image()));
    EXPECT_FALSE(text.conforms(UniformType::image()));
    EXPECT_TRUE(text.conforms(UniformType::data()));
    EXPECT_FALSE(UniformType::data().conforms(UniformType::image()));
}
