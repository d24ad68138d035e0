# The test-ROM table: testrom over the public test ROMs in
# QUILLMOOR_TESTROMS (../shared/testroms by default), one CTest row per ROM,
# each with its expected result.
#
# testrom_row(NAME ROM path FRAMES n EXPECT text [SCREEN file] [REASON text])
#   ROM     path below QUILLMOOR_TESTROMS
#   FRAMES  frame limit of the run
#   EXPECT  start of the line testrom prints ("passed", "failed N: ...",
#           "no result")
#   SCREEN  reference screenshot in tests/e2e/testrom_screens/, compared with
#           the last frame pixel by pixel
#   REASON  why the row does not pass: a design rule of the runtime, or an
#           unofficial opcode. Required for every row whose result is not
#           "passed" and that has no screen of its own.
#
# A reference screen is made with
#   build/testrom ../shared/testroms/ROM --frames N --screenshot tests/e2e/testrom_screens/NAME.png
# and kept only after looking at it.
set(TESTROM_SCREENS ${CMAKE_CURRENT_LIST_DIR}/testrom_screens)
set(TESTROM_SHOTS ${CMAKE_CURRENT_BINARY_DIR}/testrom_shots)
file(MAKE_DIRECTORY ${TESTROM_SHOTS})

function(testrom_row name)
  cmake_parse_arguments(R "" "ROM;FRAMES;EXPECT;SCREEN;REASON" "" ${ARGN})
  if(NOT R_EXPECT STREQUAL "passed" AND NOT R_SCREEN AND NOT R_REASON)
    message(FATAL_ERROR "testrom row ${name}: a row that does not pass needs its REASON")
  endif()
  # A cross build runs the two programs through its emulator (wine).
  set(args "-DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}"
           -DTESTROM=$<TARGET_FILE:testrom> -DROM=${QUILLMOOR_TESTROMS}/${R_ROM}
           -DFRAMES=${R_FRAMES} "-DEXPECT=${R_EXPECT}" "-DREASON=${R_REASON}")
  if(R_SCREEN)
    list(APPEND args -DREFERENCE=${TESTROM_SCREENS}/${R_SCREEN}
                     -DSHOT=${TESTROM_SHOTS}/${R_SCREEN}
                     -DCOMPARE=$<TARGET_FILE:screen_compare>)
  endif()
  add_test(NAME testrom.${name}
           COMMAND ${CMAKE_COMMAND} ${args} -P ${CMAKE_CURRENT_LIST_DIR}/testrom_check.cmake)
  set_tests_properties(testrom.${name} PROPERTIES TIMEOUT 600 LABELS testrom)
endfunction()

# Reasons shared by several rows.
set(WHY_UNOFFICIAL "unofficial opcodes: the interpreter reports each one and runs it as a NOP")
set(WHY_BLOCK_END "interrupts are taken at block ends (budget checks), not after the instruction during which they arise")
set(WHY_DUMMY "the CPU makes no dummy reads")
set(WHY_NO_SUPPRESS "VBlank is set at line 241 dot 1 whatever the CPU does, and a $2002 read on that dot does not suppress the flag or the NMI")
set(WHY_ODD_FRAME "there is no skipped dot on odd frames: every frame has the same length")
set(WHY_FRAME_SEQ "a $4017 write restarts the frame sequencer at once with no delay, and the frame IRQ flag is raised on one cycle only")
set(WHY_PER_LINE "lines are rendered whole at dot 1: sprites are evaluated for the line they show on, only while sprites are on, and the overflow flag is set at dot 1 of that line")

# --- instr_test-v5: every instruction -----------------------------------------
testrom_row(instr_official_only ROM instr_test-v5/official_only.nes FRAMES 3600 EXPECT "passed")
testrom_row(instr_01_basics ROM instr_test-v5/rom_singles/01-basics.nes FRAMES 600 EXPECT "passed")
testrom_row(instr_02_implied ROM instr_test-v5/rom_singles/02-implied.nes FRAMES 600 EXPECT "passed")
testrom_row(instr_03_immediate ROM instr_test-v5/rom_singles/03-immediate.nes FRAMES 600
            EXPECT "failed 1: EB SBC #n 80 DOP #n" REASON "${WHY_UNOFFICIAL}")
testrom_row(instr_04_zero_page ROM instr_test-v5/rom_singles/04-zero_page.nes FRAMES 600
            EXPECT "failed 1: 04 DOP z 44 DOP z" REASON "${WHY_UNOFFICIAL}")
testrom_row(instr_05_zp_xy ROM instr_test-v5/rom_singles/05-zp_xy.nes FRAMES 600
            EXPECT "failed 1: 14 DOP z,X 34 DOP z,X" REASON "${WHY_UNOFFICIAL}")
testrom_row(instr_06_absolute ROM instr_test-v5/rom_singles/06-absolute.nes FRAMES 600
            EXPECT "failed 1: 0C TOP abs 0F SLO abs" REASON "${WHY_UNOFFICIAL}")
testrom_row(instr_07_abs_xy ROM instr_test-v5/rom_singles/07-abs_xy.nes FRAMES 600
            EXPECT "failed 1: 1C TOP abs,X 3C TOP abs,X" REASON "${WHY_UNOFFICIAL}")
testrom_row(instr_08_ind_x ROM instr_test-v5/rom_singles/08-ind_x.nes FRAMES 600
            EXPECT "failed 1: 03 SLO (z,X) 23 RLA (z,X)" REASON "${WHY_UNOFFICIAL}")
testrom_row(instr_09_ind_y ROM instr_test-v5/rom_singles/09-ind_y.nes FRAMES 600
            EXPECT "failed 1: 13 SLO (z),Y 33 RLA (z),Y" REASON "${WHY_UNOFFICIAL}")
testrom_row(instr_10_branches ROM instr_test-v5/rom_singles/10-branches.nes FRAMES 600 EXPECT "passed")
testrom_row(instr_11_stack ROM instr_test-v5/rom_singles/11-stack.nes FRAMES 600 EXPECT "passed")
testrom_row(instr_12_jmp_jsr ROM instr_test-v5/rom_singles/12-jmp_jsr.nes FRAMES 600 EXPECT "passed")
testrom_row(instr_13_rts ROM instr_test-v5/rom_singles/13-rts.nes FRAMES 600 EXPECT "passed")
testrom_row(instr_14_rti ROM instr_test-v5/rom_singles/14-rti.nes FRAMES 600 EXPECT "passed")
testrom_row(instr_15_brk ROM instr_test-v5/rom_singles/15-brk.nes FRAMES 600 EXPECT "passed")
testrom_row(instr_16_special ROM instr_test-v5/rom_singles/16-special.nes FRAMES 600 EXPECT "passed")

# --- instr_misc ------------------------------------------------------------------
testrom_row(misc_01_abs_x_wrap ROM instr_misc/rom_singles/01-abs_x_wrap.nes FRAMES 600 EXPECT "passed")
testrom_row(misc_02_branch_wrap ROM instr_misc/rom_singles/02-branch_wrap.nes FRAMES 600 EXPECT "passed")
testrom_row(misc_03_dummy_reads ROM instr_misc/rom_singles/03-dummy_reads.nes FRAMES 600
            EXPECT "failed 3: LDA abs,x 03-dummy_reads Failed #3" REASON "${WHY_DUMMY}")
testrom_row(misc_04_dummy_reads_apu ROM instr_misc/rom_singles/04-dummy_reads_apu.nes FRAMES 600
            EXPECT "failed 2: 1D 19 11 3D 39 31" REASON "${WHY_DUMMY}")

# --- cpu_interrupts_v2 -------------------------------------------------------------
testrom_row(interrupts_1_cli_latency ROM cpu_interrupts_v2/rom_singles/1-cli_latency.nes FRAMES 600
            EXPECT "failed 4: Exactly one instruction after CLI should execute before IRQ is taken"
            REASON "${WHY_BLOCK_END}")
testrom_row(interrupts_2_nmi_and_brk ROM cpu_interrupts_v2/rom_singles/2-nmi_and_brk.nes FRAMES 600
            EXPECT "failed 1: NMI BRK 00 26 36" REASON "${WHY_BLOCK_END}")
testrom_row(interrupts_3_nmi_and_irq ROM cpu_interrupts_v2/rom_singles/3-nmi_and_irq.nes FRAMES 600
            EXPECT "failed 1: NMI BRK 00 00 00" REASON "${WHY_BLOCK_END}")
testrom_row(interrupts_4_irq_and_dma ROM cpu_interrupts_v2/rom_singles/4-irq_and_dma.nes FRAMES 600
            EXPECT "failed 1: 53 +0 53 +1 53 +2" REASON "${WHY_BLOCK_END}")
# Its set-up waits for the frame IRQ flag to be seen again between two
# $4015 reads, which a flag raised on a single cycle never is.
testrom_row(interrupts_5_branch_delays_irq ROM cpu_interrupts_v2/rom_singles/5-branch_delays_irq.nes
            FRAMES 1200 EXPECT "no result" REASON "${WHY_FRAME_SEQ}")

# --- instr_timing ------------------------------------------------------------------
# Every official instruction is timed right (nothing is listed after
# "Official instructions..."); the unofficial ones are not.
testrom_row(timing_1_instr_timing ROM instr_timing/rom_singles/1-instr_timing.nes FRAMES 2000
            EXPECT "failed 3: Instruction timing test Takes about 25 seconds. Doesn't time the 8 branches and 12 illegal instructions. Official instructions... NOPs and alternate SBC... 04 was 0, should be 3"
            REASON "${WHY_UNOFFICIAL}")
testrom_row(timing_2_branch_timing ROM instr_timing/rom_singles/2-branch_timing.nes FRAMES 600 EXPECT "passed")

# --- ppu_vbl_nmi -------------------------------------------------------------------
testrom_row(vbl_01_basics ROM ppu_vbl_nmi/rom_singles/01-vbl_basics.nes FRAMES 600 EXPECT "passed")
# The flag shows from offset 05 on, as on the console; only the read at 04
# (on the setting dot itself) sees it too.
testrom_row(vbl_02_set_time ROM ppu_vbl_nmi/rom_singles/02-vbl_set_time.nes FRAMES 600
            EXPECT "failed 1: T+ 1 2 00 - V 01 - V 02 - V 03 - V 04 - V 05 V - 06 V - 07 V - 08 V -"
            REASON "${WHY_NO_SUPPRESS}")
testrom_row(vbl_03_clear_time ROM ppu_vbl_nmi/rom_singles/03-vbl_clear_time.nes FRAMES 600 EXPECT "passed")
testrom_row(vbl_04_nmi_control ROM ppu_vbl_nmi/rom_singles/04-nmi_control.nes FRAMES 600
            EXPECT "failed 11: Immediate occurence should be after NEXT instruction" REASON "${WHY_BLOCK_END}")
testrom_row(vbl_05_nmi_timing ROM ppu_vbl_nmi/rom_singles/05-nmi_timing.nes FRAMES 600
            EXPECT "failed 1: 00 255 01 255" REASON "${WHY_BLOCK_END}")
testrom_row(vbl_06_suppression ROM ppu_vbl_nmi/rom_singles/06-suppression.nes FRAMES 600
            EXPECT "failed 1: 00 - - 01 - -" REASON "${WHY_NO_SUPPRESS}, and ${WHY_BLOCK_END}")
testrom_row(vbl_07_nmi_on_timing ROM ppu_vbl_nmi/rom_singles/07-nmi_on_timing.nes FRAMES 600
            EXPECT "failed 1: 00 - 01 -" REASON "${WHY_BLOCK_END}")
testrom_row(vbl_08_nmi_off_timing ROM ppu_vbl_nmi/rom_singles/08-nmi_off_timing.nes FRAMES 600
            EXPECT "failed 1: 03 - 04 -" REASON "${WHY_BLOCK_END}")
testrom_row(vbl_09_even_odd_frames ROM ppu_vbl_nmi/rom_singles/09-even_odd_frames.nes FRAMES 600
            EXPECT "failed 3: 00 00 Pattern ---BB should skip 1 clock" REASON "${WHY_ODD_FRAME}")
testrom_row(vbl_10_even_odd_timing ROM ppu_vbl_nmi/rom_singles/10-even_odd_timing.nes FRAMES 600
            EXPECT "failed 2: 09 Clock is skipped too soon" REASON "${WHY_ODD_FRAME}")

# --- oam_read ------------------------------------------------------------------------
testrom_row(oam_read ROM oam_read/oam_read.nes FRAMES 600 EXPECT "passed")

# --- apu_test ------------------------------------------------------------------------
testrom_row(apu_1_len_ctr ROM apu_test/rom_singles/1-len_ctr.nes FRAMES 600 EXPECT "passed")
testrom_row(apu_2_len_table ROM apu_test/rom_singles/2-len_table.nes FRAMES 600 EXPECT "passed")
testrom_row(apu_3_irq_flag ROM apu_test/rom_singles/3-irq_flag.nes FRAMES 600 EXPECT "passed")
testrom_row(apu_4_jitter ROM apu_test/rom_singles/4-jitter.nes FRAMES 600
            EXPECT "failed 2: Frame irq is set too soon" REASON "${WHY_FRAME_SEQ}")
testrom_row(apu_5_len_timing ROM apu_test/rom_singles/5-len_timing.nes FRAMES 600
            EXPECT "failed 2: Channel: 0 First length of mode 0 is too soon" REASON "${WHY_FRAME_SEQ}")
testrom_row(apu_6_irq_flag_timing ROM apu_test/rom_singles/6-irq_flag_timing.nes FRAMES 600
            EXPECT "failed 2: Flag first set too soon" REASON "${WHY_FRAME_SEQ}")
testrom_row(apu_7_dmc_basics ROM apu_test/rom_singles/7-dmc_basics.nes FRAMES 600 EXPECT "passed")
testrom_row(apu_8_dmc_rates ROM apu_test/rom_singles/8-dmc_rates.nes FRAMES 600 EXPECT "passed")

# --- screen-only tests: the result as it shows on screen ---------------------------
# sprite_hit_tests: "PASSED" under the test's name.
foreach(t 01.basics 02.alignment 03.corners 04.flip 05.left_clip 06.right_edge 07.screen_bottom
          08.double_height 09.timing_basics 10.timing_order 11.edge_timing)
  testrom_row(sprite_hit_${t} ROM sprite_hit_tests_2005.10.05/${t}.nes FRAMES 180
              EXPECT "no result" SCREEN sprite_hit_${t}.png)
endforeach()
# blargg_ppu_tests: result code $01 (passed).
foreach(t palette_ram sprite_ram vbl_clear_time vram_access)
  testrom_row(ppu_${t} ROM blargg_ppu_tests_2005.09.15b/${t}.nes FRAMES 180
              EXPECT "no result" SCREEN ppu_${t}.png)
endforeach()
# $02: "Palette differs from table" (one console's power-up contents).
testrom_row(ppu_power_up_palette ROM blargg_ppu_tests_2005.09.15b/power_up_palette.nes FRAMES 180
            EXPECT "no result" SCREEN ppu_power_up_palette.png
            REASON "the palette is zero after reset")
# sprite_overflow_tests.
testrom_row(overflow_1_basics ROM sprite_overflow_tests/1.Basics.nes FRAMES 180
            EXPECT "no result" SCREEN overflow_1_basics.png
            REASON "failed #7 (flag with the background alone on): ${WHY_PER_LINE}")
testrom_row(overflow_2_details ROM sprite_overflow_tests/2.Details.nes FRAMES 180
            EXPECT "no result" SCREEN overflow_2_details.png
            REASON "failed #5 (sprites at Y 239 are never on a drawn line): ${WHY_PER_LINE}")
testrom_row(overflow_3_timing ROM sprite_overflow_tests/3.Timing.nes FRAMES 180
            EXPECT "no result" SCREEN overflow_3_timing.png
            REASON "failed #5 (set too late for the first line): ${WHY_PER_LINE}")
testrom_row(overflow_4_obscure ROM sprite_overflow_tests/4.Obscure.nes FRAMES 180
            EXPECT "no result" SCREEN overflow_4_obscure.png
            REASON "failed #2: the console's misread of OAM after eight sprites is not modelled, and ${WHY_PER_LINE}")
testrom_row(overflow_5_emulator ROM sprite_overflow_tests/5.Emulator.nes FRAMES 180
            EXPECT "no result" SCREEN overflow_5_emulator.png)
# cpu_timing_test6 and branch_timing_tests: "PASSED".
testrom_row(cpu_timing_test ROM cpu_timing_test6/cpu_timing_test.nes FRAMES 1300
            EXPECT "no result" SCREEN cpu_timing_test.png)
foreach(t 1.Branch_Basics 2.Backward_Branch 3.Forward_Branch)
  testrom_row(branch_${t} ROM branch_timing_tests/${t}.nes FRAMES 180 EXPECT "no result" SCREEN branch_${t}.png)
endforeach()

# --- programs: title and first screens after a fixed number of frames --------------
testrom_row(program_cmc80s ROM programs/cmc80s.nes FRAMES 600 EXPECT "no result" SCREEN program_cmc80s.png)
testrom_row(program_nes15 ROM programs/nes15.nes FRAMES 300 EXPECT "no result" SCREEN program_nes15.png)
testrom_row(program_pcm_demo ROM programs/pcm_demo.nes FRAMES 600 EXPECT "no result" SCREEN program_pcm_demo.png)
testrom_row(program_pulsar ROM programs/pulsar.nes FRAMES 300 EXPECT "no result" SCREEN program_pulsar.png)
testrom_row(program_sayoonara ROM programs/sayoonara.nes FRAMES 300 EXPECT "no result" SCREEN program_sayoonara.png)
# A PAL demo whose header names no TV system: on NTSC timing it says so.
testrom_row(program_years_behind ROM programs/years_behind.nes FRAMES 300 EXPECT "no result"
            SCREEN program_years_behind.png)
testrom_row(program_240pee ROM 240pee/240pee.nes FRAMES 300 EXPECT "no result" SCREEN program_240pee.png)
