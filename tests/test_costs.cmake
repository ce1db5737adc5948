# The tests that run longest, with their seconds on a quiet 8-core machine: CTest
# starts the costliest first, so that the suite does not wait for a long test that
# started last. (After a run CTest keeps the times it measured and uses those.)
# Included by the CTest files of tests/ and tests/Interface/; names that are not
# there are passed over.
foreach(entry
    "Interface.session.render_command 40"
    "DiffuseInterreflectionOracle.CornellBoxAgreesWithTheReference 60"
    "DiffuseInterreflectionOracle.CornellBoxEightLevelsDeep 30"
    "Modes/MetropolisCornell.AgainstTheReference/BidirectionalPaths 25"
    "Modes/MetropolisCornell.AgainstTheReference/CameraPaths 25"
    "BidirectionalPathTracer.CornellBoxAgainstTheReference 8"
    "Scenes/MetropolisPatches.CornellPatchesAreTheBidirectionalTracers/BoxBidirectional 20"
    "Scenes/MetropolisPatches.CornellPatchesAreTheBidirectionalTracers/BoxCameraPaths 20"
    "Scenes/MetropolisPatches.CornellPatchesAreTheBidirectionalTracers/GapBidirectional 20"
    "Accuracies/DiffuseInterreflectionScale.ScaleChangesNothing/Perfect 25"
    "Accuracies/DiffuseInterreflectionScale.ScaleChangesNothing/Cached 15"
    "LightTracing/StrategyWeightSums.AddUpToOneOverEverySplit/On 15"
    "LightTracing/StrategyWeightSums.AddUpToOneOverEverySplit/Off 15"
    "DiffuseInterreflectionOracle.HighAccuracyAgreesWithPerfect 15"
    "DensityEstimationOracle.CornellBoxWithGlass 20"
    "MetropolisLightTransport.FurnacesAndSky 20"
    "DiffuseInterreflection.EightThreadsRenderTheBox 15"
    "DiffuseInterreflection.OneAndEightThreadsRenderTheSameLight 35"
    "Table/Presets.RegionsReadTheBidirectionalReference/FinalBox 30"
    "Table/Presets.RegionsReadTheBidirectionalReference/FinalTextured 40"
    "Table/Presets.RegionsReadTheBidirectionalReference/OwnTextured 30"
    "MetropolisLightTransport.ScaledBoxesAndEmitters 12"
    "SubPathEstimators.FurnaceAWithBothEstimators 12"
    "Interface.session.walkthrough 27"
    "Interface.session.examples 12"
    "Interface.session.animation 12"
    "Interface.session.busy_render 10"
    "PhotonMappingOracle.CornellBox 10"
    "Roads/PhotonCornellBox.PatchesReadTheReference/photons_beside_the_direct_light 25"
    "Roads/PhotonCornellBox.PatchesReadTheReference/photons_under_final_gathering 25"
    "Roads/PhotonCornellBox.PatchesReadTheReference/density_direct_and_indirect 15"
    "Roads/PhotonCornellBox.PatchesReadTheReference/density_at_its_defaults 15"
    "SubPathEstimators.CornellBoxWithTheCameraOnlyEstimator 10"
    "DensityEstimationOracle.CornellBox 10"
    "viewer.gl_session 10")
  string(REGEX MATCH "^(.*) ([0-9]+)$" match "${entry}")
  set_tests_properties("${CMAKE_MATCH_1}" PROPERTIES COST ${CMAKE_MATCH_2})
endforeach()
