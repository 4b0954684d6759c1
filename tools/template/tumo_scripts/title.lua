-- The title screen: a button starts the game, Escape quits.
local title = {}

function title.update()
	if key.down(key.quit) then return false end
	if FRAMES and frame == math.floor(FRAMES / 2) then states.replace('play') end
	return keep_running()
end

function title.render(t)
	-- Text is black unless given a colour.
	video.draw_text_centered(assets.font, LAYER_TEXT, 'My prennet game', vec2(WIDTH / 2, 140), 2, rgba(1, 1, 1))
	if gui.button(vec2(WIDTH / 2 - 64, 240), 'Play') then states.replace('play') end
	return true
end

return title
