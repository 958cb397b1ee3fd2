// AVX blocks (4 doubles, 8 floats).
#include <immintrin.h>
#define TVX_VM_ISA c
#define TVX_VM_WD 4
#define TVX_VM_WF 8
#define TVX_VM_VD __m256d
#define TVX_VM_VF __m256
#define TVX_VM_LDD _mm256_loadu_pd
#define TVX_VM_STD _mm256_storeu_pd
#define TVX_VM_LDF _mm256_loadu_ps
#define TVX_VM_STF _mm256_storeu_ps
#define TVX_VM_LOG_D _ZGVcN4v_log
#define TVX_VM_SIN_D _ZGVcN4v_sin
#define TVX_VM_COS_D _ZGVcN4v_cos
#define TVX_VM_LOG_F _ZGVcN8v_logf
#define TVX_VM_EXP_F _ZGVcN8v_expf
#include "VecMathWide.inc"
