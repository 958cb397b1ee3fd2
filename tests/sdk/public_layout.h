/* Compile-time checks of what a program and the library must agree on,
   included after the public headers in C99, C11 and C++: the size of each
   record the API passes, of the enumerated types its functions take, and the
   value and type of the constants that C and C++ declare in different ways
   (an enumerator in C++, a macro in C). A failed check stops the compile with
   the check's name. */
#ifndef TVX_TESTS_SDK_PUBLIC_LAYOUT_H
#define TVX_TESTS_SDK_PUBLIC_LAYOUT_H

#include <stdint.h>

#if defined(__cplusplus)
#define TVX_LAYOUT_CHECK(name, condition) static_assert(condition, #name)
#elif __STDC_VERSION__ >= 201112L
#define TVX_LAYOUT_CHECK(name, condition) _Static_assert(condition, #name)
#else
/* C99: an array of negative size when the condition is false. */
#define TVX_LAYOUT_CHECK(name, condition) typedef char tvx_layout_check_##name[(condition) ? 1 : -1]
#endif

/* An unsigned int in both languages: unsigned arithmetic (0 * x - 1 wraps)
   at the size of unsigned int, whatever the constant is declared as. */
#define TVX_IS_UNSIGNED_INT(x) ((0 * (x) - 1) > 0 && sizeof(0 * (x)) == sizeof(unsigned int))

TVX_LAYOUT_CHECK(all_clear_value, kAudioFormatFlagsAreAllClear == 0x80000000u);
TVX_LAYOUT_CHECK(all_clear_type, TVX_IS_UNSIGNED_INT(kAudioFormatFlagsAreAllClear));
TVX_LAYOUT_CHECK(invalid_encoding_value, kPlStringEncodingInvalidId == 0xFFFFFFFFu);
TVX_LAYOUT_CHECK(invalid_encoding_type, TVX_IS_UNSIGNED_INT(kPlStringEncodingInvalidId));
TVX_LAYOUT_CHECK(fraction_mask, kLinearPCMFormatFlagsSampleFractionMask == 0x1F80);

/* Enumerated types of the Pellan functions: int-sized in both languages. */
TVX_LAYOUT_CHECK(comparison_result, sizeof(PlComparisonResult) == sizeof(int));
TVX_LAYOUT_CHECK(number_type, sizeof(PlNumberType) == sizeof(int));
TVX_LAYOUT_CHECK(mutability_options, sizeof(PlPropertyListMutabilityOptions) == sizeof(int));
TVX_LAYOUT_CHECK(property_list_format, sizeof(PlPropertyListFormat) == sizeof(int));
TVX_LAYOUT_CHECK(run_loop_result, sizeof(PlRunLoopRunResult) == sizeof(int));
TVX_LAYOUT_CHECK(path_style, sizeof(PlURLPathStyle) == sizeof(int));
TVX_LAYOUT_CHECK(range, sizeof(PlRange) == 2 * sizeof(PlIndex));

/* Records of fixed size on every target. */
TVX_LAYOUT_CHECK(stream_description, sizeof(AudioStreamBasicDescription) == 40);
TVX_LAYOUT_CHECK(packet_description, sizeof(AudioStreamPacketDescription) == 16);
TVX_LAYOUT_CHECK(smpte_time, sizeof(SMPTETime) == 24);
TVX_LAYOUT_CHECK(time_stamp, sizeof(AudioTimeStamp) == 64);
TVX_LAYOUT_CHECK(value_range, sizeof(AudioValueRange) == 16);
TVX_LAYOUT_CHECK(channel_description, sizeof(AudioChannelDescription) == 20);
TVX_LAYOUT_CHECK(channel_layout, sizeof(AudioChannelLayout) == 32);
TVX_LAYOUT_CHECK(component_description, sizeof(AudioComponentDescription) == 20);
TVX_LAYOUT_CHECK(class_description, sizeof(AudioClassDescription) == 12);
TVX_LAYOUT_CHECK(format_list_item, sizeof(AudioFormatListItem) == 48);
TVX_LAYOUT_CHECK(format_info, sizeof(AudioFormatInfo) == 56 && sizeof(AudioFormatInfoWithCodec) == 64);
TVX_LAYOUT_CHECK(codec_class, sizeof(CodecClassRecord) == 12);
TVX_LAYOUT_CHECK(packet_table, sizeof(AudioFilePacketTableInfo) == 16);
TVX_LAYOUT_CHECK(marker, sizeof(AudioFileMarker) == 40 && sizeof(AudioFileMarkerList) == 48);
TVX_LAYOUT_CHECK(region, sizeof(AudioFileRegion) == 64 && sizeof(AudioFileRegionList) == 72);
TVX_LAYOUT_CHECK(type_and_format, sizeof(AudioFileTypeAndFormatID) == 8);
TVX_LAYOUT_CHECK(translations, sizeof(AudioFramePacketTranslation) == 24 && sizeof(AudioBytePacketTranslation) == 24);
TVX_LAYOUT_CHECK(prime_info, sizeof(AudioConverterPrimeInfo) == 8 && sizeof(AudioCodecPrimeInfo) == 8);
TVX_LAYOUT_CHECK(lost_frames, sizeof(ExtAudioFileLostFrames) == 16);
TVX_LAYOUT_CHECK(queue_parameter_event, sizeof(AudioQueueParameterEvent) == 8);
TVX_LAYOUT_CHECK(level_meter, sizeof(AudioQueueLevelMeterState) == 8);
TVX_LAYOUT_CHECK(unit_parameter_event, sizeof(AudioUnitParameterEvent) == 32);
TVX_LAYOUT_CHECK(channel_info, sizeof(AUChannelInfo) == 4);

/* Records holding pointers, as on the 64-bit targets the library builds for. */
#if UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
TVX_LAYOUT_CHECK(buffer, sizeof(AudioBuffer) == 16);
TVX_LAYOUT_CHECK(buffer_list, sizeof(AudioBufferList) == 24 && offsetof(AudioBufferList, mBuffers) == 8);
TVX_LAYOUT_CHECK(queue_buffer, sizeof(AudioQueueBuffer) == 56);
TVX_LAYOUT_CHECK(render_callback, sizeof(AURenderCallbackStruct) == 16);
TVX_LAYOUT_CHECK(connection, sizeof(AudioUnitConnection) == 16);
TVX_LAYOUT_CHECK(external_buffer, sizeof(AudioUnitExternalBuffer) == 16);
TVX_LAYOUT_CHECK(preset, sizeof(AUPreset) == 16);
TVX_LAYOUT_CHECK(parameter_name, sizeof(AudioUnitParameterNameInfo) == 16);
TVX_LAYOUT_CHECK(host_callbacks, sizeof(HostCallbackInfo) == 40);
TVX_LAYOUT_CHECK(parameter_info, sizeof(AudioUnitParameterInfo) == 104);
TVX_LAYOUT_CHECK(plug_in_interface, sizeof(AudioComponentPlugInInterface) == 32);
#endif

#endif
